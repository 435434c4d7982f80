#include "sessions/session_server.hpp"

#include "core/files.hpp"
#include "sessions/panel/panel_server.hpp"
#include "sessions/policy/session_policy_host.hpp"
#include "sessions/runtime/visibility_views.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {

core::CommandResult<std::shared_ptr<OpenSession>> start_session_server(SessionRuntime& rt, const fs::path& session_folder,
                                                                       SessionMeta meta, std::vector<std::string> resumable,
                                                                       ProjectInfo project,
                                                                       std::map<std::string, int> builtin_run_marks) {
    std::error_code ec;
    fs::path canonical = fs::canonical(session_folder, ec);
    if (ec) return std::unexpected(core::io_error_value(ec));

    std::string id = meta.id;
    auto session = std::make_shared<OpenSession>(id, std::move(canonical), rt.weak_from_this(), rt.events, std::move(meta),
                                                 std::move(project), std::move(resumable), std::move(builtin_run_marks));
    // The record starts with the fallback host; the session's own policy
    // host replaces it here, before the record is shared with any other
    // thread. The visibility views are refreshed here too, without events,
    // so that a reopened session shows what happened while it was closed.
    {
        std::lock_guard lock(session->policy_host_lock);
        session->policy_host = make_session_policy_host(session);
    }
    refresh_session_visibility_views(*session, rt.data_dir, ViewEvents::Silent);
    if (auto started = start_panel_server(session); !started) return std::unexpected(started.error());

    std::lock_guard lock(rt.open_sessions_lock);
    rt.open_sessions[id] = session;
    return session;
}

}  // namespace pellora::sessions
