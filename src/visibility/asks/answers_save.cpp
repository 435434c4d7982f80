/*
 * Turns a save request into one account call that posts an AI answers check. The file named in the
 * request supplies only an ask id; the questions, cells and counts that are posted come from the
 * kept ask loaded by that id. The checks run in a fixed order: project, file paths, kept ask,
 * session, folder, counted answers, next steps, and the account call comes last. A failing check
 * returns its own tool error at once, so a refused request sends nothing.
 */
#include "visibility/asks/answers_save.hpp"

#include <fmt/format.h>

#include "sessions/session_runtime.hpp"
#include "visibility/account_bridge.hpp"
#include "visibility/asks/answers_files.hpp"
#include "visibility/asks/json_fields.hpp"
#include "visibility/asks/session_paths.hpp"
#include "visibility/check_mutation_id.hpp"
#include "visibility/site_writes.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pellora::sessions::ToolResult;
using pellora::sessions::tool_error;

namespace pellora::visibility {
namespace {

// Folds only A to Z, byte by byte: "AB-1" equals "ab-1", while bytes outside ASCII must match
// exactly.
bool same_ascii_case_blind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The contains test has to come first: on a const json, operator[] with a missing key is undefined
// behaviour.
json or_null(const json& kept, const char* key) { return kept.contains(key) ? kept[key] : json(nullptr); }

// The agent's file inside the session folder that is a regular file.
std::optional<fs::path> agent_file(const sessions::OpenSession& session, const json& body, const char* key) {
    // A value that isn't text, a path that doesn't resolve and a path that isn't a regular file
    // beneath the session folder all end in the same nullopt. The caller therefore answers with
    // one usage error covering these cases.
    const json& value = member(body, key);
    if (!value.is_string()) return std::nullopt;
    auto path = resolve_visibility_path(session.folder, value.get<std::string>());
    if (!path || !is_regular_beneath(session.folder, *path)) return std::nullopt;
    return path;
}

}  // namespace

// A field the kept ask lacks is sent as null, so the check has the same keys every time. The
// counts are worked out again from the kept cells by count_answers. The mutation id takes only the
// project id and the ask id, so the agent's next steps have no part in it. The kept `askedAt` goes
// out under the name `auditedAt`.
json build_answers_check(std::string_view project_id, const json& kept, const NextSteps& next_steps) {
    AnswerCounts counts = count_answers(kept);
    json answers = {{"questions", or_null(kept, "questions")},     {"names", or_null(kept, "names")},
                    {"competitors", or_null(kept, "competitors")}, {"site", or_null(kept, "site")},
                    {"assistants", or_null(kept, "assistants")},   {"cells", or_null(kept, "cells")},
                    {"nextSteps", next_steps.steps},               {"suggested", next_steps.suggested}};
    return json{{"mutationId", check_mutation_id(project_id, text_member(kept, "askId"))},
                {"kind", "ai_answers"},
                {"matchVersion", or_null(kept, "matchVersion")},
                {"siteUrl", or_null(kept, "siteUrl")},
                {"auditedAt", or_null(kept, "askedAt")},
                {"sessionId", or_null(kept, "sessionId")},
                {"answered", counts.answered},
                {"mentioned", counts.mentioned},
                {"answers", std::move(answers)}};
}

ToolResult visibility_save(const sessions::OpenSession& session, const json& body) {
    // The session holds its runtime weakly. This shared pointer keeps the runtime alive until the
    // function returns, the account call included.
    auto rt = session.runtime.lock();
    if (!rt) return tool_error("unavailable", "pellora is closing.", 503);
    const std::string project_id = sessions::session_project_id(session);
    // Only a text is compared; a project of another type is treated as if it had been left out.
    if (member(body, "project").is_string() && !same_ascii_case_blind(body["project"].get<std::string>(), project_id))
        return tool_error("wrong_project",
                          "This session saves AI answers only for its own project. Leave out --project, or give this "
                          "session\u2019s project.",
                          400);
    auto answers = agent_file(session, body, "answers");
    if (!answers)
        return tool_error("usage",
                          "Give --answers <file>: the answers.json `pellora visibility ask` wrote, inside this "
                          "session\u2019s folder (work/\u2026).",
                          400);
    // Next steps are optional, but once a text names a file, that file has to be usable. Falling
    // back to an empty list would save a check without the steps the agent meant to send.
    std::optional<fs::path> steps_file;
    if (member(body, "nextSteps").is_string()) {
        steps_file = agent_file(session, body, "nextSteps");
        if (!steps_file)
            return tool_error("usage", "Give --next-steps <file> inside this session\u2019s folder (work/\u2026).", 400);
    }

    auto copy = read_json_input(session.folder, *answers, "The answers file");
    if (!copy) return copy.error();
    // The lookup uses this session's project id, so the ask id alone can't reach another project's
    // kept asks. The project id stored inside the kept ask must agree as well.
    auto kept = load_kept_ask(rt->data_dir, project_id, text_member(*copy, "askId"));
    if (!kept || member(*kept, "projectId") != project_id)
        return tool_error("unknown_ask",
                          "This answers.json isn\u2019t from an ask this app still keeps for this project. Run "
                          "`pellora visibility ask --out <folder>` again and save the answers.json it writes.",
                          409);
    if (member(*kept, "sessionId") != session.id)
        return tool_error("wrong_session", "This ask ran in another session; it is saved from there.", 409,
                          json{{"sessionId", or_null(*kept, "sessionId")}});
    // The file must lie in the folder the ask wrote to. With `out` at work/a, an answers.json in
    // work/b is refused even though it holds a valid ask id.
    const json& out = member(*kept, "out");
    if (!out.is_string() || !same_path(out.get<std::string>(), answers->parent_path()))
        return tool_error("usage",
                          fmt::format("Save the answers.json the ask wrote, in {}.",
                                      out.is_string() ? out.get<std::string>() : std::string("its --out folder")),
                          400);
    // Counted from the kept ask, not from the file the agent named; the same numbers decide the
    // refusal below and appear in the reply.
    AnswerCounts counts = count_answers(*kept);
    if (member(*kept, "free") == true || counts.answered == 0)
        return tool_error("nothing_to_save",
                          "This ask has no counted answer: every assistant was skipped or stopped early, so there is "
                          "no check to save. Its answers.json can still be read. Ask again once the assistants can "
                          "answer.",
                          409);

    // Without a steps file an empty list goes through check_next_steps too, so the code after it
    // has a single path.
    json document = json{{"nextSteps", json::array()}};
    if (steps_file) {
        auto read = read_json_input(session.folder, *steps_file, "The next steps file");
        if (!read) return read.error();
        document = std::move(*read);
    }
    auto next_steps = check_next_steps(document, *kept);
    if (!next_steps) return next_steps.error();

    json check = build_answers_check(project_id, *kept, *next_steps);
    // The user id is the one stored with the kept ask, not one taken from the request.
    auto reply = request_account_call(*rt, AccountOp::Save, text_member(*kept, "userId"), project_id, check,
                                      save_deadline_seconds);
    // A missing reply means the call itself failed and already carries its tool error. A reply
    // with another status is turned into an error here. 201 is reported as newly created and 200
    // as already saved.
    if (!reply) return reply.error();
    if (reply->status != 200 && reply->status != 201)
        return account_call_failure(reply->status, reply->body, "save the check");

    // Copied by value because value_or returns a temporary that ends with this statement; a
    // reference into it would dangle in the reply built below.
    const json id = member(reply->body.value_or(json()), "id");
    const std::size_t n = next_steps->steps.size();
    // With status 200, 3 of 5 answers mentioning the product and one step, the message starts
    // "Already saved: AI answers check", then gives the id, "3 of 5 counted answers mention the
    // product" and "1 next step". An id that isn't text is left blank in the message but returned
    // unchanged under `id`.
    return sessions::tool_ok(json{
        {"id", id},
        {"askId", member(*kept, "askId")},
        {"created", reply->status == 201},
        {"auditedAt", check["auditedAt"]},
        {"sessionId", check["sessionId"]},
        {"answered", counts.answered},
        {"mentioned", counts.mentioned},
        {"nextSteps", n},
        {"message", fmt::format("{} AI answers check {}: {} of {} counted answers mention the product \u00b7 {} next {}.",
                                reply->status == 201 ? "Saved" : "Already saved:",
                                id.is_string() ? id.get<std::string>() : std::string(), counts.mentioned,
                                counts.answered, n, n == 1 ? "step" : "steps")},
    });
}

}  // namespace pellora::visibility
