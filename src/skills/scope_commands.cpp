/*
 * Carries out a person's requests on one scope's folder: saving its AGENTS.md, creating a skill
 * from the template, reading a skill's files, or opening a folder in the file manager. Each
 * function resolves its root first, through scope_root or project_skill_roots, and stops there on
 * a bad project id, so no file is touched. The save and the create refresh the open sessions only
 * once their write has succeeded. Failures come back as a command error with a short code and a
 * message, successes as JSON.
 */
#include "skills/scope_commands.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/try.hpp"
#include "platform/default_handler.hpp"
#include "sessions/instructions.hpp"
#include "sessions/instructions_refresh.hpp"
#include "sessions/session_runtime.hpp"
#include "skills/new_skill.hpp"
#include "skills/scope_instructions.hpp"
#include "skills/skill_commands.hpp"
#include "skills/skill_install.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::skills {
namespace {

core::CommandError not_a_skill_name() { return core::command_error("usage", "Not a skill name."); }

// Asks about the entry itself, since lstat does not follow links: a link whose target is gone
// still counts as present, and so still takes the name in skills_create_body.
bool type_readable(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

core::CommandResult<json> skills_instructions_save_body(sessions::SessionRuntime& rt, std::string_view project_id,
                                                        std::string_view scope, std::string_view text,
                                                        const std::optional<std::string>& base) {
    ScopeRoot target = PELLORA_TRY(scope_root(rt, project_id, scope));
    // The changed flag alone separates an edit conflict from the other refusals; a text over the
    // size cap therefore goes out as "io" too, with its own message.
    if (auto saved = write_scope_instructions(target.root, text, base); !saved) {
        if (saved.error().changed)
            return std::unexpected(core::command_error("changed", "AGENTS.md changed on disk after you opened it here."));
        return std::unexpected(core::command_error("io", saved.error().message));
    }
    sessions::refresh_open_sessions_instructions(rt, refresh_target(target.scope, project_id));
    // Read back rather than echoed from the request, because the stored form can differ from the
    // text sent, and the count must fit the text returned.
    std::string now = read_scope_instructions(target.root);
    return json{{"text", now}, {"chars", core::char_count(now)}};
}

core::CommandResult<json> skills_create_body(sessions::SessionRuntime& rt, std::string_view project_id,
                                             std::string_view scope, std::string_view name,
                                             std::string_view description) {
    ScopeRoot target = PELLORA_TRY(scope_root(rt, project_id, scope));
    fs::path skills_dir = target.root / "skills";
    // Checked before the name is first joined to skills_dir: joining an absolute path would
    // replace the folder in front of it altogether.
    if (!is_skill_name(name))
        return std::unexpected(core::command_error("invalid", "Use lower-case letters, digits and hyphens."));
    auto trimmed = new_skill_description(description);
    if (!trimmed) return std::unexpected(core::command_error("invalid", trimmed.error()));
    // Looked up ahead of the template and the install so that a taken name gets a message of its
    // own.
    if (type_readable(skills_dir / name))
        return std::unexpected(core::command_error("invalid", fmt::format("There’s already a skill called “{}” here.", name)));
    auto skill = new_skill_from_template(name, *trimmed);
    if (!skill) return std::unexpected(core::command_error("invalid", skill.error()));
    if (auto installed = install_skill_files(skills_dir, *skill); !installed)
        return std::unexpected(core::command_error("invalid", installed.error()));
    sessions::refresh_open_sessions_instructions(rt, refresh_target(target.scope, project_id));
    fs::path dir = skills_dir / name;
    return json{{"file", (dir / "SKILL.md").string()}, {"dir", dir.string()}};
}

core::CommandResult<json> skills_skill_body(const sessions::SessionRuntime& rt, std::string_view project_id,
                                            std::string_view origin, std::string_view name) {
    SkillRoots roots = PELLORA_TRY(project_skill_roots(rt, project_id));
    if (!is_skill_name(name)) return std::unexpected(not_a_skill_name());
    // Stays empty only when "builtin" is asked for and no built-in root is set. That case passes
    // every branch and ends as not_found below, while an unknown origin word is a usage error.
    // Built-in skills lie directly under their root, without the "skills" level of the other two.
    fs::path dir;
    if (origin == "personal") dir = roots.personal / "skills" / name;
    else if (origin == "project") dir = *roots.project / "skills" / name;
    else if (origin == "builtin" && roots.builtin) dir = *roots.builtin / name;
    else if (origin != "builtin") return std::unexpected(core::command_error("usage", "Not a skill origin."));
    // A skill whose folder yields no files gets the same not_found answer as one without a folder.
    SkillFiles files = dir.empty() ? SkillFiles{} : read_folder_files(dir);
    if (files.empty())
        return std::unexpected(core::command_error("not_found", "This skill is no longer on this computer."));
    json listed = json::array();
    for (const auto& [path, bytes] : files) listed.push_back({{"path", path}, {"bytes", bytes.size()}});
    return json{{"name", name},       {"origin", origin},          {"dir", dir.string()},
                {"skillMd", skill_md_text(files)}, {"files", std::move(listed)}, {"bytes", total_bytes(files)}};
}

core::CommandResult<json> skills_open_folder_body(const sessions::SessionRuntime& rt, std::string_view project_id,
                                                  std::string_view scope, const std::optional<std::string>& name) {
    fs::path folder;
    // "shared" is taken here, before scope_root parses the word, and the name is ignored for it.
    if (scope == "shared") {
        SkillRoots roots = PELLORA_TRY(project_skill_roots(rt, project_id));
        auto shared = sessions::ensure_shared_folder(*roots.project / "shared");
        if (!shared) return std::unexpected(core::command_error("io", "The shared folder couldn’t be made."));
        folder = *shared;
    } else {
        ScopeRoot target = PELLORA_TRY(scope_root(rt, project_id, scope));
        folder = target.root;
        if (name) {
            if (!is_skill_name(*name)) return std::unexpected(not_a_skill_name());
            folder = target.root / "skills" / *name;
        }
        // Missing parents are made as well, and a folder that already exists is no error. The
        // error_code form reports a failure here instead of throwing.
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(core::command_error("io", ec.message()));
    }
    // The desktop's file manager, through the default handler of the
    // folder's file:// address, stands where the Mac's `open` would.
    if (auto opened = platform::launch_default_handler(platform::file_uri(folder)); !opened)
        return std::unexpected(core::command_error("internal", opened.error()));
    return json(nullptr);
}

}  // namespace pellora::skills
