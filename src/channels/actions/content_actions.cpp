/*
 * Carries out the content actions an agent asks for: saving drafts, changing and listing labels,
 * listing content. content_action gathers the request and the session's state into one ActionCall
 * and picks the action by name. The actions here check their arguments first, then build a command
 * line, run it through run_backend_cli and reshape the answer into a ToolResult. A bad argument
 * comes back as a usage error, a failed backend step through backend_error_result.
 */
#include "channels/actions/content_actions.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "channels/actions/backend_cli.hpp"
#include "sessions/panel/session_cli.hpp"
#include "sessions/session_paths.hpp"
#include "sessions/policy/policy_host.hpp"
#include "sessions/session_runtime.hpp"

using nlohmann::json;
using pellora::sessions::answer_member;

namespace pellora::channels {
namespace {

// Gives an empty text for anything that isn't a string as well as for a blank one, so callers need
// only test for empty. "  Sale \n" has its first kept character at 2 and its last at 5, which
// gives the four characters "Sale".
std::string trimmed(const json& value) {
    if (!value.is_string()) return {};
    const auto& text = value.get_ref<const std::string&>();
    auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// What the agent's policy state says of the conversation: whether it read
// the web (a taint is named) and whether its mode lets everything through.
struct ConversationState {
    bool tainted = false;
    bool skip = false;
};

ConversationState conversation_state(const sessions::OpenSession& session, std::string_view agent_id) {
    auto host = sessions::session_policy_host(session);
    if (!host) return {};
    auto snapshot = host->snapshot(sessions::policy_context_for(session, agent_id, 0));
    if (!snapshot || !snapshot->is_object()) return {};
    // Any taint that isn't null counts, whatever it holds; of the modes, only "skip" sets the
    // second flag.
    return {!answer_member(*snapshot, "taint").is_null(), answer_member(*snapshot, "mode") == "skip"};
}

// A status argument: none when blank, else one of the three words.
std::expected<std::string, sessions::ToolResult> status_arg(const ActionCall& call) {
    // A blank status is returned as an empty text, for which push_flag_arg later adds no flag. The
    // words are compared exactly, so "Active" is refused.
    std::string status = trimmed(call.arg("status"));
    if (status.empty() || status == "active" || status == "archived" || status == "all") return status;
    return std::unexpected(usage_error(fmt::format("Unknown status “{}”. Use active, archived or all.", status)));
}

// A regular file inside the session folder, links followed.
bool is_session_file(const std::filesystem::path& folder, const std::string& given, std::filesystem::path& resolved) {
    // The caller gets the resolved path and uploads that one, not the text the agent gave.
    // `resolved` is written only on success.
    auto path = sessions::resolve_session_path(folder, given);
    struct stat info{};
    // The order matters: a path outside the folder is turned down before stat touches it. Folders
    // and devices fail the last test.
    if (!path.inside || ::stat(path.resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    resolved = path.resolved;
    return true;
}

}  // namespace

// Ids are bound to this call: the same name gives the same id when the call is repeated and
// another one under a different call id.
std::string ActionCall::mutation(std::string_view name) const { return mutation_id(session_id, agent_id, call_id, name); }

// The agent's project wins when it is a text that isn't empty, taken as it is without trimming;
// otherwise the session's own project is used.
std::string ActionCall::project() const {
    const json& given = arg("project");
    if (given.is_string() && !given.get_ref<const std::string&>().empty()) return given.get<std::string>();
    return project_id;
}

// The reference may point into args, so it mustn't be kept beyond the life of this ActionCall.
const json& ActionCall::arg(const char* key) const { return answer_member(args, key); }

// No value means the action may go on; a value is the refusal to hand back to the agent. When
// stays_in_project is set this costs one backend run of its own.
std::optional<sessions::ToolResult> refuse_other_projects_content(const ActionCall& call, const std::string& content_id,
                                                                  std::string_view left_alone) {
    // An id alone doesn't say whose content it is (one from a clean list may
    // name any project's): the backend does, with the agent's own sign-in.
    if (!call.stays_in_project) return std::nullopt;
    std::vector<std::string> args{"content", "get"};
    push_record_id(args, content_id);
    auto content = run_backend_cli(call.command, args);
    // A lookup that fails stops the action too, so nothing is changed while the content's project
    // is unknown.
    if (!content) return backend_error_result(content.error());
    const json& project = answer_member(*content, "projectId");
    // Content without a project compares unequal to the session's id and is refused as well, with
    // "isn’t in it" as the wording.
    if (project == call.project_id) return std::nullopt;
    std::string where = project.is_string() ? fmt::format("is in project {}", project.get<std::string>()) : "isn’t in it";
    return sessions::tool_error(
        "not_allowed",
        fmt::format("This conversation read the web, so it stays in this session’s project, and content {} {}: {}",
                    content_id, where, left_alone),
        403, json{{"contentId", content_id}, {"projectId", project}});
}

sessions::ToolResult usage_error(std::string message, json details) {
    return sessions::tool_error("usage", message, 400, std::move(details));
}

sessions::ToolResult content_action(const std::shared_ptr<sessions::OpenSession>& session,
                                    const BackendCommand& command, std::string_view agent_id, const json& request) {
    const json& call_id = answer_member(request, "callId");
    const json& args = answer_member(request, "args");
    const ConversationState conversation = conversation_state(*session, agent_id);
    // The members are filled by position, so this order must follow their declaration in
    // ActionCall. The last flag, which refuse_other_projects_content reads as stays_in_project, is
    // set for a tainted conversation unless its mode is "skip".
    ActionCall call{command,
                    session->id,
                    session->folder,
                    std::string(agent_id),
                    call_id.is_string() ? call_id.get<std::string>() : std::string(),
                    sessions::session_project_id(*session),
                    conversation.tainted,
                    conversation.tainted && !conversation.skip,
                    args.is_object() ? args : json::object()};
    const json& action = answer_member(request, "action");
    // A request without a text action gets an empty name, matches none of the cases and ends in
    // the error below.
    const std::string name = action.is_string() ? action.get<std::string>() : std::string();
    if (name == "save") return save_action(call);
    if (name == "label") return label_action(call);
    if (name == "labels") return labels_action(call);
    if (name == "content_list") return content_list_action(call);
    if (name == "publish") return publish_action(call);
    if (name == "publication_request") return publication_request_action(call);
    return sessions::tool_error("usage", fmt::format("The pellora tool has no action “{}”.", name), 400);
}

// Works in three stages: check all arguments and files, upload the files one by one, then create
// the draft that refers to them. A failure in one stage returns at once, and the later ones don't
// run.
sessions::ToolResult save_action(const ActionCall& call) {
    const std::string title = trimmed(call.arg("title"));
    if (title.empty()) return usage_error("Give the draft a title.");
    const std::string type = trimmed(call.arg("type"));
    // An empty type is allowed here; push_flag_arg then leaves the flag out.
    if (!type.empty() && type != "post" && type != "short_video" && type != "video")
        return usage_error(fmt::format("Unknown type “{}”. Use post, short_video or video, or leave it out.", type));
    const std::string project = call.project();
    const auto labels = json_string_list(call.arg("labels"));
    // json_string_list has already dropped items that aren't texts, so only texts count towards
    // the limit: 20 pass, 21 are refused.
    if (labels.size() > 20) return usage_error(fmt::format("Give at most {} labels.", 20));
    const auto media = json_string_list(call.arg("media"));
    if (media.size() > 10) return usage_error(fmt::format("Save at most {} files with one draft.", 10));

    // Every file is checked before the first upload: nothing is sent for a
    // draft that can't be saved.
    std::vector<std::filesystem::path> files;
    for (const auto& given : media) {
        std::filesystem::path resolved;
        if (!is_session_file(call.session_folder, given, resolved))
            return usage_error(fmt::format("{}: save files from this session’s folder.", given), json{{"file", given}});
        // Files keep the order of the media argument, and the upload loop builds its ids from that
        // position.
        files.push_back(resolved);
    }
    std::vector<std::string> media_ids;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The position makes each file's id distinct: "save/media/0", "save/media/1" and so on. A
        // repeated call with the same list sends the same ids again.
        std::string media_id = call.mutation(fmt::format("save/media/{}", i));
        auto uploaded = run_backend_cli(call.command, {"media", "upload", flag_arg("project", project),
                                                       flag_arg("media-id", media_id), "--", files[i].string()});
        // Files uploaded before the failing one aren't withdrawn; repeating the call names them by
        // the same ids.
        if (!uploaded) return backend_error_result(uploaded.error());
        media_ids.push_back(std::move(media_id));
    }

    std::vector<std::string> args{"content", "create", flag_arg("project", project), flag_arg("title", title)};
    // The body and public title go on untrimmed, and a blank one adds no flag, while the title
    // above was trimmed and is known not to be empty.
    push_flag_arg(args, "body", call.arg("body"));
    push_flag_arg(args, "public-title", call.arg("publicTitle"));
    push_flag_arg(args, "type", type);
    push_flag_args(args, "media", media_ids);
    push_flag_args(args, "label", labels);
    args.push_back(flag_arg("mutation-id", call.mutation("save")));
    auto created = run_backend_cli(call.command, args);
    if (!created) return backend_error_result(created.error());

    // An answer without a text id still counts as saved; the id in the result is then empty.
    const json& id_value = answer_member(*created, "id");
    std::string id = id_value.is_string() ? id_value.get<std::string>() : std::string();
    // Title and project repeat what was sent, but the labels come from the backend's answer.
    return sessions::tool_ok(json{
        {"content", {{"id", id}, {"title", title}, {"projectId", project}, {"labels", answer_member(*created, "labels")}}},
        {"saved", {{"contentId", id}, {"title", title}}},
        {"message", fmt::format("Saved “{}” as a draft in Content (content {}). Publishing is a separate step: "
                                "publication_request, or publish for accounts opened to agents.",
                                title, id)}});
}

sessions::ToolResult label_action(const ActionCall& call) {
    const std::string content_id = trimmed(call.arg("contentId"));
    if (content_id.empty()) return usage_error("Name the saved content (contentId).");
    const auto add = json_string_list(call.arg("add"));
    const auto remove = json_string_list(call.arg("remove"));
    // Lists holding nothing but other JSON types arrive here empty and are refused like missing
    // ones.
    if (add.empty() && remove.empty()) return usage_error("Give labels to add or remove (add, remove).");
    if (add.size() > 20 || remove.size() > 20) return usage_error(fmt::format("Give at most {} labels at a time.", 20));
    // Runs after the argument checks, so a faulty call costs no backend run, and before the label
    // command, so a refusal leaves the labels as they were.
    if (auto refused = refuse_other_projects_content(call, content_id,
                                                     "no label was changed. The person can change it in pellora."))
        return *refused;
    std::vector<std::string> args{"content", "label"};
    push_flag_args(args, "add", add);
    push_flag_args(args, "remove", remove);
    // The id goes last, since push_record_id ends the flags.
    push_record_id(args, content_id);
    auto answer = run_backend_cli(call.command, args);
    if (!answer) return backend_error_result(answer.error());
    // This list serves only the message; the result carries the labels member as the backend gave
    // it.
    const auto labels = json_string_list(answer_member(*answer, "labels"));
    return sessions::tool_ok(json{
        {"content", {{"id", answer_member(*answer, "id")},
                     {"title", answer_member(answer_member(*answer, "currentRevision"), "internalTitle")},
                     {"labels", answer_member(*answer, "labels")}}},
        {"message", fmt::format("Labels on content {}: {}.", content_id,
                                labels.empty() ? std::string("none") : fmt::format("{}", fmt::join(labels, ", ")))}});
}

sessions::ToolResult labels_action(const ActionCall& call) {
    const std::string project = call.project();
    auto status = status_arg(call);
    // status holds a finished usage error here, so it is returned as it is.
    if (!status) return status.error();
    std::vector<std::string> args{"content", "labels", flag_arg("project", project)};
    push_flag_arg(args, "status", *status);
    auto answer = run_backend_cli(call.command, args);
    if (!answer) return backend_error_result(answer.error());
    // An answer that isn't an array is worded like an empty one, though the result still carries
    // it unchanged.
    std::string message = answer->is_array() && !answer->empty()
                              ? fmt::format("{} labels in this project. Reuse one before making a near-duplicate.",
                                            answer->size())
                              : std::string("This project has no labels yet.");
    return sessions::tool_ok(json{{"labels", *answer}, {"message", message}});
}

sessions::ToolResult content_list_action(const ActionCall& call) {
    const std::string project = call.project();
    const auto labels = json_string_list(call.arg("labels"));
    if (labels.size() > 20) return usage_error(fmt::format("Filter by at most {} labels.", 20));
    auto status = status_arg(call);
    if (!status) return status.error();
    const json& given = call.arg("limit");
    // A missing, negative or fractional limit becomes 25. The clamp then bounds the rest: 0 turns
    // into 1 and 500 into 100.
    std::uint64_t limit = given.is_number_integer() && given >= 0 ? given.get<std::uint64_t>() : 25;
    limit = std::clamp<std::uint64_t>(limit, 1, 100);

    std::vector<std::string> args{"content", "list", flag_arg("project", project)};
    push_flag_args(args, "label", labels);
    push_flag_arg(args, "search", call.arg("search"));
    push_flag_arg(args, "status", *status);
    args.push_back(flag_arg("limit", std::to_string(limit)));
    auto answer = run_backend_cli(call.command, args);
    if (!answer) return backend_error_result(answer.error());

    // Each entry is cut down to the members an agent needs, under shorter names; archivedAt
    // becomes a plain yes or no. An answer that isn't an array gives an empty list, not an error.
    json items = json::array();
    if (answer->is_array())
        for (const auto& item : *answer)
            items.push_back(json{{"id", answer_member(item, "id")},
                                 {"title", answer_member(item, "internalTitle")},
                                 {"type", answer_member(item, "contentType")},
                                 {"labels", answer_member(item, "labels")},
                                 {"revision", answer_member(item, "revisionNumber")},
                                 {"reviewed", answer_member(item, "reviewRecorded")},
                                 {"archived", !answer_member(item, "archivedAt").is_null()},
                                 {"updatedAt", answer_member(item, "updatedAt")}});
    // A full page is the only hint that more exists, so exactly 25 matches with a limit of 25 also
    // bring the note. The text has to be built before items is moved into the result.
    std::string message = fmt::format("{} pieces of content.{}", items.size(),
                                      items.size() == limit ? " There may be more: narrow it with labels or search." : "");
    return sessions::tool_ok(json{{"items", std::move(items)}, {"message", message}});
}

}  // namespace pellora::channels
