/*
 * Takes an agent's draft skill folder and puts it in the panel as a view for the person to decide
 * on. The argument is narrowed to one folder in work/skills, the folder is read, and the result
 * becomes a record inside a view named after the skill. A draft that breaks the install rules gets
 * its view as well, and only then does the agent receive the error. The session's meta is shared,
 * so it is read and changed under meta_lock, while folder reading and the panel event happen
 * outside it.
 */
#include "sessions/panel/skill_propose.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"
#include "skills/skill_folder.hpp"
#include "skills/skill_proposal.hpp"
#include "skills/skill_scopes.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::sessions {
namespace {

// The result points into s, so the text behind it has to outlive it.
std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// folder wins over name as soon as it is a text, even an empty one. Trailing slashes go because a
// path ending in one has an empty filename, and locate_draft takes the skill's name from there:
// "work/skills/tidy/ " becomes "work/skills/tidy", and "/" becomes empty.
std::string folder_argument(const json& args) {
    std::string text;
    if (args.is_object()) {
        if (auto it = args.find("folder"); it != args.end() && it->is_string()) text = it->get<std::string>();
        else if (auto name = args.find("name"); name != args.end() && name->is_string()) text = name->get<std::string>();
    }
    std::string_view view = trim(text);
    while (!view.empty() && (view.back() == '/' || view.back() == '\\')) view.remove_suffix(1);
    return std::string(view);
}

// Compares whole path parts, so /s/work/skills-old is not inside /s/work/skills, as a text prefix
// would have it. A path counts as inside itself. Nothing is looked up on disk, so links must be
// resolved beforehand.
bool is_inside(const fs::path& child, const fs::path& parent) {
    auto c = child.begin(), p = parent.begin();
    for (; p != parent.end(); ++p, ++c)
        if (c == child.end() || *c != *p) return false;
    return true;
}

ToolResult outside_rule(const std::string& text) {
    return tool_error("usage",
                      fmt::format("Propose a folder in this session’s work/skills/, one per skill, named like the skill "
                                  "(lower-case letters, digits and hyphens): not {}.",
                                  text),
                      400);
}

// The draft folder the argument names, always directly in work/skills.
std::expected<std::pair<fs::path, std::string>, ToolResult> locate_draft(const fs::path& session_folder,
                                                                        const std::string& text) {
    // A bare name, an absolute path or a path from the session folder will do: tidy and
    // work/skills/tidy lead to the same place.
    fs::path wanted = skills::is_skill_name(text) ? session_folder / "work" / "skills" / text
                      : text.starts_with('/') ? fs::path(text)
                                              : session_folder / text;
    // This must come before canonical, which would resolve such parts away.
    for (const auto& part : wanted)
        if (part == "." || part == "..") return std::unexpected(outside_rule(text));
    std::string name = wanted.filename().string();
    if (!core::is_valid_utf8(name) || !skills::is_skill_name(name)) return std::unexpected(outside_rule(text));
    std::error_code ec;
    fs::path session = fs::canonical(session_folder, ec);
    // Only the parent is resolved, so a link in the last part is not followed. If the session
    // folder could not be resolved, ec is still set and this step is skipped, which lets one check
    // cover both.
    fs::path parent = ec ? fs::path() : fs::canonical(wanted.has_parent_path() ? wanted.parent_path() : wanted, ec);
    if (ec)
        return std::unexpected(tool_error(
            "usage", fmt::format("{}: no such folder. Write the skill in work/skills/<name>/ first.", text), 400));
    fs::path skills_dir = session / "work" / "skills";
    if (!is_inside(parent, skills_dir) || !skills::is_real_folder(session / "work") || !skills::is_real_folder(skills_dir))
        return std::unexpected(outside_rule(text));
    // Built from the resolved session folder and the checked name, not from the argument, so the
    // draft is a direct child of work/skills.
    fs::path draft = skills_dir / name;
    // lstat looks at the entry itself and not at a link's target, so a dangling link counts as
    // existing here.
    struct stat info {};
    if (::lstat(draft.c_str(), &info) != 0)
        return std::unexpected(tool_error(
            "not_found", fmt::format("work/skills/{}/ doesn’t exist. Write the skill there first.", name), 404));
    return std::pair{draft, name};
}

// Null when there is no policy host, no usable snapshot or no taint in it; the proposal goes ahead
// all the same.
json proposal_taint(const OpenSession& session, std::string_view agent_id) {
    auto host = session_policy_host(session);
    if (!host) return nullptr;
    auto snapshot = host->snapshot(policy_context_for(session, agent_id, 0));
    if (!snapshot || !snapshot->is_object()) return nullptr;
    auto taint = snapshot->find("taint");
    return taint == snapshot->end() ? json(nullptr) : *taint;
}

// Gives the origin of the first skill found under this name in the project's roots, or null when
// there is none or the runtime is gone.
json replaced_origin(const OpenSession& session, const std::string& name) {
    auto runtime = session.runtime.lock();
    if (!runtime) return nullptr;
    auto roots = skills::skill_roots(runtime->data_dir, runtime->builtin_skills_dir(), session_project_id(session));
    skills::SkillScan scan = skills::scan_skills(roots);
    for (const auto& skill : scan.skills)
        if (skill.name == name) return skills::origin_word(skill.origin);
    return nullptr;
}

}  // namespace

ToolResult propose_skill(const std::shared_ptr<OpenSession>& session, std::string_view agent_id, const json& args) {
    std::string text = folder_argument(args);
    if (text.empty()) return tool_error("usage", "Name the skill’s folder: work/skills/<name>.", 400);
    auto located = locate_draft(session->folder, text);
    if (!located) return located.error();
    const auto& [draft, name] = *located;
    // A refusal is kept in read and not returned yet, because the panel view is made first.
    auto read = skills::read_skill_folder(draft, name);

    const std::uint64_t now = core::now_millis();
    std::string agent_name;
    bool builtin = false;
    {
        // Held just long enough to copy two values. An agent id that is not listed leaves the name
        // empty and builtin false, so the record says cli.
        std::lock_guard lock(session->meta_lock);
        for (const auto& agent : session->meta.agents)
            if (agent.id == agent_id) {
                agent_name = agent.name;
                builtin = agent.kind == "pellora";
            }
    }
    json record{{"name", name},
                {"folder", fmt::format("work/skills/{}", name)},
                {"agentName", agent_name},
                {"proposedAt", now},
                {"taint", builtin ? proposal_taint(*session, agent_id) : json(nullptr)},
                {"cli", !builtin}};
    if (!read) {
        record["state"] = "refused";
        record["refusals"] = skills::refusals_json(read.error());
    } else {
        record["state"] = "proposed";
        // Cleaned before it is cut, so the 1000 characters are counted on the text that is stored.
        record["description"] =
            core::first_chars(core::sanitize_text(read->description, core::Newlines::ToSpace), 1000);
        record["files"] = read->files.size();
        record["manual"] = read->manual;
        record["argumentHint"] = read->argument_hint ? json(*read->argument_hint) : json(nullptr);
        record["bytes"] = skills::total_bytes(read->files);
        record["replaces"] = replaced_origin(*session, name);
    }

    const std::string view_name = fmt::format("skill-{}", name);
    ViewMeta copy;
    std::string reason;
    {
        std::lock_guard lock(session->meta_lock);
        auto& views = session->meta.views;
        // The view name is the key: proposing tidy again finds skill-tidy and updates it instead
        // of adding a second view.
        auto found = std::find_if(views.begin(), views.end(), [&](const ViewMeta& v) { return v.name == view_name; });
        // Leaves before anything in the meta has changed, so the other view keeps its content.
        if (found != views.end() && found->kind != "skill")
            return tool_error("name_in_use", fmt::format("“{}” is already a panel view that isn’t a skill.", view_name), 409);
        if (found != views.end()) {
            // The id, title and creation time stay as they were; the proposing agent, the time and
            // the whole record are replaced.
            found->agent_id = std::string(agent_id);
            found->updated_at = now;
            found->skill = record;
            // Copied under the lock, since found points into a vector that others may change once
            // the lock is released.
            copy = *found;
            reason = "updated";
        } else {
            ViewMeta view;
            view.id = "v" + core::random_hex(4);
            view.name = view_name;
            view.title = name;
            view.kind = "skill";
            view.agent_id = std::string(agent_id);
            view.skill = record;
            view.created_at = view.updated_at = now;
            // The list gets its copy first; the move on the next line empties view.
            views.push_back(view);
            copy = std::move(view);
            reason = "created";
        }
        // Saved under the same lock, so the meta can't change between the update and the write.
        session->meta.last_active_at = now;
        (void)save_session_meta(*session, session->meta);
    }
    // Sent for refused drafts too, which is why the error return comes after it.
    emit_panel_view(*session, copy, reason);

    if (!read) {
        const auto& refusals = read.error();
        return tool_error(
            "skill_refused",
            fmt::format("“{}” can’t be installed as it is: {} {} the install rules (regular files only, inside the "
                        "folder, within the size caps, a SKILL.md with a description). Fix them and propose it again.",
                        name, refusals.size(), refusals.size() == 1 ? "file breaks" : "files break"),
            422, json{{"refusals", skills::refusals_json(refusals)}, {"issues", skills::refusal_lines(refusals)}});
    }
    return tool_ok(json{
        {"view", {{"id", copy.id}, {"name", copy.name}, {"kind", "skill"}}},
        {"message", fmt::format("Proposed “{}” in the pellora panel. The person reviews it and installs it, for this "
                                "project or for all their projects; you can’t install it yourself. Tell them it’s "
                                "there for review. Once installed they can run it with /{}.",
                                name, name)},
    });
}

}  // namespace pellora::sessions
