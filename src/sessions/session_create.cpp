/*
 * Creates a session: checks the input, makes the folders, writes the instructions and the first
 * record, and then starts the session's server. Each step returns its error at once, so the
 * "created" event is sent only for a session whose server has started. The answer is the snapshot
 * of that running session.
 */
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "sessions/instructions.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/session_server.hpp"
#include "sessions/session_snapshot.hpp"
#include "skills/skill_folder.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {

core::CommandResult<nlohmann::json> session_create_body(SessionRuntime& rt, std::string_view user_id,
                                                        const ProjectInfo& project, std::string_view name,
                                                        std::string_view api_url) {
    PELLORA_TRY_VOID(set_api_base(rt, api_url));
    if (user_id.empty() || project.id.empty())
        return std::unexpected(core::command_error("usage", "A signed-in user and a project are required."));
    auto roots = skills::skill_roots(rt.data_dir, rt.builtin_skills_dir(), project.id);

    // Six random bytes in hexadecimal give the 12 digits that must follow the "s" for session_dir
    // to accept the id.
    std::string id = "s" + core::random_hex(6);
    auto folder = session_dir(rt.data_dir, id);
    if (!folder) return std::unexpected(core::io_error_value(folder.error()));
    // Missing parents are made too, so the session folder and .pellora come into being with the
    // first path.
    for (const fs::path& dir : {*folder / ".pellora" / "scrollback", *folder / "views", *folder / "work"}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(core::io_error_value(ec));
    }

    std::uint64_t now = core::now_millis();
    SessionMeta meta;
    meta.version = 1;
    meta.id = id;
    meta.owner_user_id = std::string(user_id);
    meta.project_id = project.id;
    meta.project_name = project.name;
    meta.name = core::first_chars(core::sanitize_text(name, core::Newlines::ToSpace), 120);
    // One reading of the clock serves all three times, so they are equal in a new record.
    meta.created_at = meta.last_opened_at = meta.last_active_at = now;
    meta.state = SessionState::Open;

    if (auto refreshed = refresh_session_instructions(*folder, meta, project, roots); !refreshed)
        return std::unexpected(core::io_error_value(refreshed.error()));
    if (auto written = write_session_json(*folder, meta); !written)
        return std::unexpected(core::io_error_value(written.error()));

    // The record is moved into the session here, so what follows reads from the session and its
    // snapshot, not from meta.
    auto session = PELLORA_TRY(start_session_server(rt, *folder, std::move(meta), {}, project, {}));
    nlohmann::json snapshot = session_snapshot(*session);
    rt.emit("session://session", nlohmann::json{{"sessionId", snapshot["id"]}, {"reason", "created"}});
    return snapshot;
}

}  // namespace pellora::sessions
