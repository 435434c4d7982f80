#include "sessions/instructions_refresh.hpp"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "sessions/instructions.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {

void refresh_open_sessions_instructions(SessionRuntime& rt, const std::optional<std::string>& project_id) {
    std::vector<std::shared_ptr<OpenSession>> open;
    {
        std::lock_guard lock(rt.open_sessions_lock);
        for (const auto& [id, session] : rt.open_sessions) open.push_back(session);
    }
    for (const auto& session : open) {
        if (project_id && session_project_id(*session) != *project_id) continue;
        // Under the session's close lock, so a close or discard either waits
        // for this refresh or has already begun and the session is passed over:
        // the files of a session on its way out are never written again.
        std::lock_guard close(session->close_lock);
        if (session->closing.load(std::memory_order_acquire) || session->closed.load(std::memory_order_acquire))
            continue;
        SessionMeta meta = copy_session_meta(*session);
        ProjectInfo project = session_project(*session);
        auto roots = skills::skill_roots(rt.data_dir, rt.builtin_skills_dir(), meta.project_id);
        if (auto done = refresh_session_instructions(session->folder, meta, project, roots); !done)
            std::fputs(fmt::format("pellora: could not refresh session {}'s instructions: {}\n", session->id,
                                   done.error().message())
                           .c_str(),
                       stderr);
    }
}

}  // namespace pellora::sessions
