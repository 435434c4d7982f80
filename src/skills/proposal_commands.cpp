/*
 * Lets a person review, install or decline a skill that an agent proposed in a session. Each
 * command loads an owned copy of the proposal's record, from memory when the session is open and
 * from disk otherwise. Review compares the draft with what the chosen scope holds and answers a
 * digest; install reads the draft again and goes on only if the digest still matches. Install and
 * decline then merge the new state into the record and, if the session is open, tell the agent
 * that proposed it.
 */
#include "skills/proposal_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/try.hpp"
#include "sessions/chat/chat_operations.hpp"
#include "sessions/chat/chat_state.hpp"
#include "sessions/instructions_refresh.hpp"
#include "sessions/panel/view_files.hpp"
#include "sessions/session_load.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_typing.hpp"
#include "skills/skill_commands.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_proposal.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::skills {
namespace {

core::CommandError proposal_gone() {
    return core::command_error("not_found", "This proposal is no longer in the session.");
}

// A snapshot: meta and record are copies, so the commands read them without holding the session's
// lock, and the live record may move on meanwhile.
struct LoadedProposal {
    sessions::SessionMeta meta;
    fs::path folder;
    json record;
    std::shared_ptr<sessions::OpenSession> open;  // empty when the session is closed

    // A missing key and a value that isn't a string both read as empty, so a record without a
    // state fails the state checks of install and decline.
    [[nodiscard]] std::string text(const char* key) const {
        auto it = record.find(key);
        return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
};

// The pointer leads into the caller's vector, so it holds only while that vector stays unchanged;
// for a live session that means while meta_lock is held.
const sessions::ViewMeta* find_skill_view(const std::vector<sessions::ViewMeta>& views, std::string_view view_id) {
    auto it = std::find_if(views.begin(), views.end(),
                           [&](const sessions::ViewMeta& v) { return v.id == view_id && v.kind == "skill"; });
    return it == views.end() ? nullptr : &*it;
}

core::CommandResult<LoadedProposal> load_skill_proposal(sessions::SessionRuntime& rt, std::string_view user_id,
                                                        std::string_view session_id, std::string_view view_id) {
    LoadedProposal loaded;
    // An open session's metadata is taken from memory, where updates are made first; the disk is
    // read only when the session isn't open.
    if (auto open = sessions::lookup_open_session(rt, session_id)) {
        loaded.open = *open;
        loaded.meta = sessions::copy_session_meta(**open);
        loaded.folder = (*open)->folder;
        PELLORA_TRY_VOID(sessions::check_session_owner(loaded.meta, user_id, std::nullopt));
    } else {
        auto stored = PELLORA_TRY(sessions::load_owned_session(rt.data_dir, session_id, user_id, std::nullopt));
        loaded.meta = std::move(stored.meta);
        loaded.folder = std::move(stored.folder);
    }
    const sessions::ViewMeta* view = find_skill_view(loaded.meta.views, view_id);
    // A view whose record is absent or isn't an object gets the same answer as a view that doesn't
    // exist, so callers can count on an object.
    if (!view || !view->skill || !view->skill->is_object()) return std::unexpected(proposal_gone());
    loaded.record = *view->skill;
    return loaded;
}

// Merges at the top level: keys in the change replace the old ones and the rest stay. Installing a
// declined proposal sets state to "installed" and keeps its name and its earlier declinedAt. A
// missing record starts as an empty object.
void apply_change(sessions::ViewMeta& view, const json& change, std::uint64_t now) {
    json record = view.skill && view.skill->is_object() ? *view.skill : json::object();
    record.update(change);
    view.skill = std::move(record);
    view.updated_at = now;
}

// Ordered with opens and closes by the runtime's lifecycle lock: an open
// session changes its record in memory (then saved), a closed one on disk.
core::CommandResult<void> update_skill_proposal(sessions::SessionRuntime& rt, std::string_view user_id,
                                                std::string_view session_id, std::string_view view_id,
                                                const json& change) {
    std::lock_guard lifecycle(rt.lifecycle_lock);
    const std::uint64_t now = core::now_millis();
    if (auto open = sessions::lookup_open_session(rt, session_id)) {
        auto& session = **open;
        // The changed view is copied out so that the panel event goes out after meta_lock is
        // released.
        sessions::ViewMeta copy;
        {
            std::lock_guard lock(session.meta_lock);
            // Ownership is checked again here, under the lock that guards the change, since the
            // earlier load worked on a copy.
            PELLORA_TRY_VOID(sessions::check_session_owner(session.meta, user_id, std::nullopt));
            auto& views = session.meta.views;
            auto it = std::find_if(views.begin(), views.end(),
                                   [&](const sessions::ViewMeta& v) { return v.id == view_id && v.kind == "skill"; });
            if (it == views.end()) return std::unexpected(proposal_gone());
            apply_change(*it, change, now);
            copy = *it;
            (void)sessions::save_session_meta(session, session.meta);
        }
        sessions::emit_panel_view(session, copy, "updated");
        return {};
    }
    auto stored = PELLORA_TRY(sessions::load_owned_session(rt.data_dir, session_id, user_id, std::nullopt));
    auto& views = stored.meta.views;
    auto it = std::find_if(views.begin(), views.end(),
                           [&](const sessions::ViewMeta& v) { return v.id == view_id && v.kind == "skill"; });
    if (it == views.end()) return std::unexpected(proposal_gone());
    apply_change(*it, change, now);
    // For a closed session the file is the only copy, so a failed write fails the command.
    if (auto written = sessions::write_session_json(stored.folder, stored.meta); !written)
        return std::unexpected(core::io_error_value(written.error()));
    return {};
}

// The built-in agent gets the notice in its chat; a terminal agent that
// still runs gets it typed in, on a thread of its own so the command doesn't
// wait for the terminal. Nothing is held for an agent that has stopped, and
// a failed notice never fails the command.
void notify_proposing_agent(const std::shared_ptr<sessions::OpenSession>& session, std::string_view view_id,
                            std::string text) {
    // Both values are copied under the lock, which is released before a message is sent or a
    // terminal is looked up. The kind stays empty when the session no longer lists the agent.
    std::string agent_id, kind;
    {
        std::lock_guard lock(session->meta_lock);
        const sessions::ViewMeta* view = find_skill_view(session->meta.views, view_id);
        if (!view) return;
        agent_id = view->agent_id;
        for (const auto& agent : session->meta.agents)
            if (agent.id == agent_id) kind = agent.kind;
    }
    if (kind == "pellora") {
        if (auto chat = sessions::find_chat_agent(session, agent_id))
            (void)sessions::send_chat_message(*chat, fmt::format("skill:{}:{}", view_id, core::now_millis()), text);
        return;
    }
    if (kind.empty() || kind == "terminal") return;
    auto agent = sessions::lookup_running_agent(*session, agent_id);
    if (!agent || !(*agent)->running.load()) return;
    // The thread is detached and can outlive this call, so it captures its own agent handle and
    // text rather than references.
    std::thread([agent = *agent, text = std::move(text)] { (void)sessions::send_to_agent_terminal(*agent, text); })
        .detach();
}

// The draft read afresh and strictly, whatever was read at the proposal.
std::expected<ReadySkill, std::vector<SkillRefusal>> read_draft(const fs::path& session_folder, const std::string& name) {
    auto draft = draft_skill_folder(session_folder, name);
    // A folder that can't be used becomes a list of one refusal, so callers handle it the same way
    // as refusals from reading the files.
    if (!draft) return std::unexpected(std::vector{draft.error()});
    return read_skill_folder(*draft, name);
}

// lstat doesn't follow links, so a SKILL.md that is a link counts as present even when its target
// is gone.
bool holds_skill_md(const fs::path& dir) {
    struct stat info {};
    return ::lstat((dir / "SKILL.md").c_str(), &info) == 0;
}

// Lets the review answer carry the same record keys each time, with null for what hasn't happened
// yet, such as installedAt before an install.
json record_or_null(const json& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? json(nullptr) : *it;
}

// The origin the install would replace when the target holds nothing:
// the first skill of that name the project sees, in precedence order (for
// the personal scope, one that isn't the project's own).
json replaced_origin(const SkillRoots& roots, const std::string& name, Scope scope) {
    // The shadowed list is searched too, because a skill hidden by another of the same name is
    // found only there.
    SkillScan scan = scan_skills(roots);
    std::vector<SkillOrigin> origins;
    for (const auto* list : {&scan.skills, &scan.shadowed})
        for (const auto& skill : *list)
            if (skill.name == name) origins.push_back(skill.origin);
    std::sort(origins.begin(), origins.end());
    // With the name found both in the project and elsewhere, a project install names the first
    // origin after sorting, while a personal install skips the project's own and names the next.
    // No match gives null.
    for (SkillOrigin origin : origins)
        if (scope == Scope::Project || origin != SkillOrigin::Project) return origin_word(origin);
    return nullptr;
}

}  // namespace

core::CommandResult<json> skill_proposal_review_body(sessions::SessionRuntime& rt, std::string_view user_id,
                                                     std::string_view session_id, std::string_view view_id,
                                                     std::string_view scope) {
    LoadedProposal loaded = PELLORA_TRY(load_skill_proposal(rt, user_id, session_id, view_id));
    const std::string name = loaded.text("name");
    json answer{{"name", name}, {"sessionId", session_id}, {"sessionName", loaded.meta.name}, {"viewId", view_id},
                {"scope", scope}};
    for (const char* key : {"agentName", "proposedAt", "taint", "cli", "state", "installedAt", "installedScope"})
        answer[key] = record_or_null(loaded.record, key);

    auto read = read_draft(loaded.folder, name);
    // A refused draft is still a successful answer: the person sees who proposed it and the
    // refusals, and the comparison fields are left out.
    if (!read) {
        answer["refusals"] = refusals_json(read.error());
        return answer;
    }
    SkillRoots roots = PELLORA_TRY(project_skill_roots(rt, loaded.meta.project_id));
    ScopeRoot target = PELLORA_TRY(scope_root(rt, loaded.meta.project_id, scope));
    fs::path target_dir = target.root / "skills" / name;
    // An empty result is taken below to mean that the scope holds no such skill yet.
    SkillFiles installed = read_folder_files(target_dir);
    auto changes = compare_skill_files(read->files, installed);

    bool project_has_it = holds_skill_md(*roots.project / "skills" / name);
    // A personal install stays hidden in this project while the project has a skill of the same
    // name, so the review says so beforehand.
    answer["shadowedBy"] = target.scope == Scope::Personal && project_has_it ? json("project") : json(nullptr);
    // With files already in the target, the install replaces that scope's own copy; otherwise it
    // may take over from a skill of another origin.
    answer["replaces"] = installed.empty() ? replaced_origin(roots, name, target.scope) : json(scope_word(target.scope));
    answer["description"] = read->description;
    answer["argumentHint"] = read->argument_hint ? json(*read->argument_hint) : json(nullptr);
    answer["manual"] = read->manual;
    answer["skillMd"] = skill_md_text(read->files);
    answer["oldSkillMd"] = lookup_skill_md(installed) ? json(skill_md_text(installed)) : json(nullptr);
    answer["files"] = file_changes_json(changes);
    answer["bytes"] = total_bytes(read->files);
    bool all_same = std::all_of(changes.begin(), changes.end(), [](const FileChange& c) { return c.change == "same"; });
    // The empty target is tested first, so a first install is "new" whatever the comparison holds.
    // After that a single file that isn't "same", say one of three, makes the whole skill
    // "changed".
    answer["change"] = installed.empty() ? "new" : all_same ? "same" : "changed";
    // The install command must send this value back, which ties it to the files shown here.
    answer["digest"] = proposal_digest(read->files);
    auto shown = sessions::path_to_json_string(target_dir);
    if (!shown) return std::unexpected(core::command_error("internal", shown.error()));
    answer["target"] = *shown;
    return answer;
}

core::CommandResult<json> skill_proposal_install_body(sessions::SessionRuntime& rt, std::string_view user_id,
                                                      std::string_view session_id, std::string_view view_id,
                                                      std::string_view scope, std::string_view digest) {
    LoadedProposal loaded = PELLORA_TRY(load_skill_proposal(rt, user_id, session_id, view_id));
    const std::string name = loaded.text("name");
    const std::string state = loaded.text("state");
    // A declined proposal can still be installed, so the person may change their mind. One already
    // installed is turned away, and so is a record with no state.
    if (state != "proposed" && state != "declined")
        return std::unexpected(core::command_error(
            "changed", "The proposal changed after you opened the review. Nothing was installed; review it again."));
    auto read = read_draft(loaded.folder, name);
    if (!read) {
        // An error carries one sentence, so only the first refusal is told here; the review lists
        // them all.
        const auto& first = read.error().front();
        return std::unexpected(core::command_error("refused", fmt::format("{}: {}", first.path, first.why)));
    }
    // The draft stays in the session's folder and can be edited after the review. The digest is
    // taken from the files just read, and those same files are installed, so what gets written is
    // what was compared.
    if (proposal_digest(read->files) != digest)
        return std::unexpected(core::command_error(
            "changed", "The skill changed after you opened the review. Nothing was installed; review it again."));
    ScopeRoot target = PELLORA_TRY(scope_root(rt, loaded.meta.project_id, scope));
    // The files go in before the record changes, so the record says "installed" only after the
    // write succeeded.
    if (auto installed = install_skill_files(target.root / "skills", *read); !installed)
        return std::unexpected(core::command_error("io", fmt::format("Couldn’t install the skill: {}", installed.error())));
    // One reading of the clock serves both the record and the answer, so the two agree.
    const std::uint64_t now = core::now_millis();
    PELLORA_TRY_VOID(update_skill_proposal(
        rt, user_id, session_id, view_id,
        json{{"state", "installed"}, {"installedAt", now}, {"installedScope", scope_word(target.scope)}}));
    sessions::refresh_open_sessions_instructions(rt, refresh_target(target.scope, loaded.meta.project_id));
    // The session is looked up afresh, since it may have been opened or closed after the proposal
    // was loaded. The notice comes last, once the files and the record are in place.
    if (auto open = sessions::lookup_open_session(rt, session_id))
        notify_proposing_agent(
            *open, view_id,
            fmt::format("[pellora] The person installed the skill “{}” you proposed, {}. They can run it now with /{}; "
                        "agents pick it by its description from their next session. The draft in work/skills/{}/ "
                        "stays as it is.",
                        name, target.scope == Scope::Project ? "for this project" : "for all their projects", name, name));
    return json{{"name", name},
                {"scope", scope_word(target.scope)},
                {"installedAt", now},
                {"dir", (target.root / "skills" / name).string()}};
}

core::CommandResult<json> skill_proposal_decline_body(sessions::SessionRuntime& rt, std::string_view user_id,
                                                      std::string_view session_id, std::string_view view_id) {
    LoadedProposal loaded = PELLORA_TRY(load_skill_proposal(rt, user_id, session_id, view_id));
    // Stricter than install: only a waiting proposal can be declined, so a second decline gets the
    // "changed" error and sends no second notice.
    if (loaded.text("state") != "proposed")
        return std::unexpected(core::command_error(
            "changed", "The proposal changed after you opened the review. Nothing was declined; review it again."));
    const std::uint64_t now = core::now_millis();
    PELLORA_TRY_VOID(
        update_skill_proposal(rt, user_id, session_id, view_id, json{{"state", "declined"}, {"declinedAt", now}}));
    if (auto open = sessions::lookup_open_session(rt, session_id)) {
        // The name is read in a block of its own so that meta_lock is free again before the
        // notice, which takes the same lock itself.
        std::string name;
        {
            std::lock_guard lock((*open)->meta_lock);
            if (const auto* view = find_skill_view((*open)->meta.views, view_id); view && view->skill)
                name = view->skill->value("name", std::string());
        }
        notify_proposing_agent(*open, view_id,
                               fmt::format("[pellora] The person declined the skill “{}” you proposed. Nothing was "
                                           "installed; the draft stays in work/skills/{}/. Don’t propose it again "
                                           "unless they ask.",
                                           name, name));
    }
    return json{{"declinedAt", now}};
}

}  // namespace pellora::skills
