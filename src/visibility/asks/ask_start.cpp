/*
 * Starts an ask of the project's chosen assistants and prepares the folder its answers go into.
 * The request passes through path, running-ask, website, program, assistant and settings checks,
 * then a search for an earlier ask to replay, and only then the limits and the making of folders.
 * The running and replay checks run twice because asks.lock is released in between; the second
 * pass registers the new record under that same lock. A detached worker then shares the record, so
 * its progress is read under progress_lock. asks.lock is taken before progress_lock or meta_lock.
 */
#include "visibility/asks/ask_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "providers/agent_program.hpp"
#include "sessions/panel/view_files.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/ask_history.hpp"
#include "visibility/ask_limits.hpp"
#include "visibility/asks/answers_settings.hpp"
#include "visibility/asks/ask_reuse.hpp"
#include "visibility/asks/ask_worker.hpp"
#include "visibility/asks/assistant_choices.hpp"
#include "visibility/asks/session_paths.hpp"
#include "visibility/asks/website.hpp"
#include "visibility/site_writes.hpp"
#include "visibility/visibility_config.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pellora::sessions::ToolResult;
using pellora::sessions::tool_error;

namespace pellora::visibility {
namespace {

// Gives the refusals of prepare_ask_out one shape: a usage error (400) whose text ends by saying
// that nothing was asked. The failure to make the kept folder is the exception and goes through
// tool_error as an internal one.
ToolResult nothing_asked(std::string_view what) {
    return tool_error("usage", fmt::format("{} Nothing was asked.", what), 400);
}

// This session's ask into the same folder is attached to; any other running
// ask of the project is a conflict. The caller holds asks.lock.
std::optional<ToolResult> check_running_ask(sessions::RunningAsks& asks, const std::string& project_id,
                                            const std::string& session_id, const fs::path& out) {
    // by_project holds at most one ask id for a project and the worker erases it when the ask
    // ends, so a missing entry means nothing is running.
    auto registered = asks.by_project.find(project_id);
    if (registered == asks.by_project.end()) return std::nullopt;
    auto record = std::ranges::find_if(asks.records, [&](const auto& r) { return r->ask_id == registered->second; });
    // Session and folder must both match to attach. The same session asking into a second folder
    // gets the conflict instead, because the running ask won't write its answers there.
    if (record != asks.records.end() && (*record)->session_id == session_id && same_path((*record)->out, out)) {
        std::uint64_t done = 0;
        {
            // The worker also takes progress_lock inside asks.lock when it ends an ask; reversing
            // the order in one place could deadlock. The total needs no lock, as it is set before
            // the record joins the list.
            std::lock_guard lock((*record)->progress_lock);
            done = (*record)->progress.done;
        }
        return attached_answer(**record,
                               fmt::format("This session\u2019s ask is still running ({} of {} answers); waiting for it.",
                                           done, (*record)->total),
                               false);
    }
    // The sessionId is null when the id is registered but no record in the list carries it.
    return tool_error("conflict", "An ask for this project is already running. Wait for it to finish.", 409,
                      json{{"askId", registered->second},
                           {"sessionId", record != asks.records.end() ? json((*record)->session_id) : json(nullptr)}});
}

// The result follows the order of current_assistants, not the saved order. A saved id without a
// current assistant is dropped, and an id saved twice still gives one choice.
std::vector<providers::AssistantChoice> chosen_assistants(const sessions::SessionRuntime& rt,
                                                          const std::string& project_id,
                                                          const std::optional<fs::path>& program) {
    auto config = load_visibility_config(rt.data_dir, project_id);
    // A config that fails to load and a project that has none both count as nothing chosen, which
    // visibility_ask reports as no_provider.
    std::vector<std::string> chosen = config && *config ? (*config)->assistants : std::vector<std::string>{};
    std::vector<providers::AssistantChoice> kept;
    for (auto& choice : current_assistants(rt, program))
        if (std::ranges::find(chosen, choice.id) != chosen.end()) kept.push_back(std::move(choice));
    return kept;
}

std::string joined_names(const std::vector<providers::AssistantChoice>& asked) {
    std::string names;
    for (const auto& choice : asked) names += (names.empty() ? "" : ", ") + choice.name;
    return names;
}

}  // namespace

std::expected<fs::path, ToolResult> prepare_ask_out(const fs::path& session_folder, const fs::path& out,
                                                    const fs::path& kept_folder) {
    std::error_code error;
    // A missing folder passes, as it is made below. The overloads taking an error code don't
    // throw, so a path that can't be examined is left to the later checks.
    if (fs::exists(out, error) && !fs::is_directory(out, error))
        return std::unexpected(nothing_asked(fmt::format("--out {} is a file, not a folder.", out.string())));
    // Checked before anything is made, made one level at a time beneath the
    // session folder without following links, and checked again.
    constexpr std::string_view outside = "The --out folder isn\u2019t inside this session\u2019s folder.";
    auto checked = resolve_visibility_path(session_folder, out.string());
    if (!checked) return std::unexpected(nothing_asked(outside));
    if (auto made = make_folder_beneath(session_folder, *checked); !made)
        return std::unexpected(
            nothing_asked(fmt::format("Couldn\u2019t make the --out folder {}: {}.", out.string(), made.error())));
    // The folders exist by now, so this second resolution sees what is really on the disk. The
    // file checks below and the returned path use this result, not the caller's spelling.
    checked = resolve_visibility_path(session_folder, checked->string());
    if (!checked || !fs::is_directory(*checked, error)) return std::unexpected(nothing_asked(outside));

    fs::path answers = *checked / "answers.json";
    struct stat info {};
    // lstat examines the entry itself, so a symbolic link named answers.json is refused even when
    // it points at a regular file. When nothing is there lstat fails and the check passes.
    if (::lstat(answers.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return std::unexpected(nothing_asked(
            fmt::format("{} is in the way: the answers can only replace a file there.", answers.string())));

    // Making and removing a file proves the folder writable where permission bits alone would not,
    // for example on a read-only mount. O_EXCL makes the open fail on an existing name, so the
    // probe can't remove a file that was already there.
    fs::path probe = *checked / fmt::format(".answers-{}.tmp", core::random_hex(4));
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The chain stops at the first call that fails, so errno describes that step.
    if (fd < 0 || ::close(fd) != 0 || ::unlink(probe.c_str()) != 0)
        return std::unexpected(nothing_asked(fmt::format("Can\u2019t write in {}: {}.", checked->string(),
                                                         std::error_code(errno, std::generic_category()).message())));

    // The error code is tested and not the return value, which is also false when the folder
    // already exists.
    fs::create_directories(kept_folder, error);
    if (error)
        return std::unexpected(tool_error(
            "internal", fmt::format("Couldn\u2019t make the folder pellora keeps answers in: {}", error.message()), 500));
    return *checked;
}

ToolResult visibility_ask(const std::shared_ptr<sessions::OpenSession>& session, std::string_view agent_id,
                          const json& body) {
    // The session refers to its runtime weakly. Holding rt from here on keeps the runtime alive
    // until this call returns.
    auto rt = session->runtime.lock();
    if (!rt) return tool_error("unavailable", "pellora is closing.", 503);
    const std::string project_id = sessions::session_project_id(*session);
    const sessions::ProjectInfo project = sessions::session_project(*session);

    constexpr std::string_view give_out = "Give --out <folder> inside this session\u2019s folder (work/\u2026).";
    // A questions path is checked for its place only; the questions that are asked come from the
    // saved settings.
    if (body.contains("questions") && body["questions"].is_string() &&
        !resolve_visibility_path(session->folder, body["questions"].get<std::string>()))
        return tool_error("usage", give_out, 400);
    std::string out_text = body.contains("out") && body["out"].is_string() ? body["out"].get<std::string>() : "";
    auto out = resolve_visibility_path(session->folder, out_text);
    if (!out) return tool_error("usage", give_out, 400);

    {
        // This first look comes before the website, program and settings checks, so a repeated
        // command can attach to its running ask without passing them again.
        std::lock_guard lock(rt->running_asks.lock);
        if (auto running = check_running_ask(rt->running_asks, project_id, session->id, *out)) return *running;
    }

    auto website = normalise_website(project.website);
    if (!website)
        return tool_error("no_website",
                          "This project has no website, so there is nothing to look for in the answers. The person "
                          "adds it in the project\u2019s Brand context.",
                          409);

    auto program = providers::find_agent_sidecar();
    if (!program)
        return tool_error("no_sidecar", "This build of pellora has no pellora agent to ask the assistants with.", 503);

    auto choices = chosen_assistants(*rt, project_id, program);
    std::vector<providers::AssistantChoice> asked;
    // An assistant needs both to be available and to have a route. The others stay in choices, so
    // the error below can list them and the worker can still pass them on to the finished answers.
    for (const auto& choice : choices)
        if (choice.available && choice.route) asked.push_back(choice);
    if (asked.empty()) {
        json listed = json::array();
        for (const auto& choice : choices) listed.push_back(json(providers::assistant_choice_json(choice)));
        return tool_error("no_provider",
                          choices.empty() ? "No assistants are chosen for this project. The person picks them in "
                                            "Visibility \u2192 AI answers."
                                          : "None of the chosen assistants can be asked on this computer. The person "
                                            "fixes them in AI providers.",
                          409, json{{"assistants", std::move(listed)}});
    }

    std::string user_id;
    {
        std::lock_guard lock(session->meta_lock);
        user_id = session->meta.owner_user_id;
    }
    auto settings = read_answers_settings(*rt, user_id, project_id, project.name);
    if (!settings) return settings.error();

    // The version and the website address are part of the identity, so changing either makes this
    // a new ask and not a replay.
    AskIdentity identity{project_id, std::string(agent_id), *out, settings->version, website->url};
    {
        // Replaying comes before the limits: a session that has used up its asks can still get an
        // earlier answer back.
        std::lock_guard lock(rt->running_asks.lock);
        if (auto reused = find_reusable_ask(rt->running_asks, rt->data_dir, *session, identity, core::now_millis()))
            return *reused;
    }

    std::uint64_t now = core::now_millis();
    if (auto limit = check_ask_limits(read_ask_times(rt->data_dir, project_id, now).entries, session->id, now))
        return ask_limit_error(*limit, now);

    auto kept_folder = kept_asks_folder(rt->data_dir, project_id);
    if (!kept_folder) return tool_error("internal", "Couldn\u2019t make the folder pellora keeps answers in: not a project id", 500);
    auto prepared = prepare_ask_out(session->folder, *out, *kept_folder);
    if (!prepared) return prepared.error();
    // The prepared path replaces the one resolved before the folder existed, so the second look,
    // the record and the worker all use the same folder.
    identity.out = *prepared;

    auto record = std::make_shared<sessions::AskRecord>();
    {
        std::lock_guard lock(rt->running_asks.lock);
        // Another request may have started or finished an ask while the lock was free. Checking
        // and registering within one hold of the lock keeps two requests from both starting an ask
        // for the project.
        if (auto running = check_running_ask(rt->running_asks, project_id, session->id, identity.out)) return *running;
        if (auto reused = find_reusable_ask(rt->running_asks, rt->data_dir, *session, identity, core::now_millis()))
            return *reused;
        // The clock is read again after the folder work. This one value goes both to record_ask
        // and into started_at, and give_back_slot later finds the entry by comparing the two;
        // separate readings would leave a free ask's slot taken.
        now = core::now_millis();
        if (auto recorded = record_ask(rt->data_dir, project_id, session->id, now); !recorded) return recorded.error();

        record->ask_id = "ask" + core::random_hex(8);
        record->project_id = project_id;
        record->session_id = session->id;
        record->agent_id = std::string(agent_id);
        {
            std::lock_guard meta(session->meta_lock);
            record->user_id = session->meta.owner_user_id;
        }
        record->out = identity.out;
        record->site_url = website->url;
        record->question_count = settings->questions.size();
        // One answer is expected for each question and assistant: 4 questions to 3 assistants make
        // a total of 12.
        record->total = record->question_count * asked.size();
        record->started_at = now;
        record->settings_version = settings->version;
        for (const auto& choice : asked) record->progress.assistants.push_back({choice.id, 0});
        // The id and the record are added under the same lock, since check_running_ask follows the
        // id into the list.
        rt->running_asks.by_project[project_id] = record->ask_id;
        rt->running_asks.records.push_back(record);
    }

    RouteJob routes = route_job(asked);
    AskWork work;
    work.rt = rt;
    work.ask.record = record;
    work.ask.session = session;
    work.ask.data_dir = rt->data_dir;
    // These are all the chosen assistants, while the job's providers and targets come from asked
    // alone.
    work.ask.choices = choices;
    work.ask.settings = *settings;
    work.ask.site = website->host;
    work.ask.asked_at = iso_text(core::now_millis());
    work.job = {{"op", "ask"},
                {"providers", routes.providers},
                {"targets", routes.targets},
                {"questions", questions_json(settings->questions)},
                {"names", settings->names},
                {"competitors", settings->competitors},
                {"site", website->host}};
    // The job carries no credentials. The worker turns these references into credentials just
    // before it runs the agent.
    work.leases = routes.leases;
    work.program = *program;
    // The thread is detached, so nothing joins it and the command answers at once. The work is
    // moved in and shares the record with the list; from here its progress may change at any
    // moment.
    std::thread(ask_worker, std::move(work)).detach();

    rt->emit("visibility://asking", sessions::ask_progress_json(*record));
    std::vector<std::string> ids;
    for (const auto& choice : asked) ids.push_back(choice.id);
    // A path that has no JSON string form falls back to its plain text.
    auto out_json = sessions::path_to_json_string(record->out);
    return sessions::tool_ok(json{
        {"askId", record->ask_id},
        {"total", record->total},
        {"assistants", ids},
        {"out", out_json ? *out_json : json(record->out.string())},
        {"message", fmt::format("Asking {} {} question{} each ({} answers).", joined_names(asked),
                                record->question_count, record->question_count == 1 ? "" : "s", record->total)},
    });
}

}  // namespace pellora::visibility
