#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace pellora::sessions {

// Whether the root process may still be signalled: a caller that has reaped
// its child says no, so a recycled pid is never hit.
using StillOurs = std::function<bool()>;
[[nodiscard]] inline bool always_ours() { return true; }

// Ends pid, its process group and all their descendants: TERM, up to `grace`
// of polling every 50 ms, then KILL for the survivors (including processes
// started meanwhile). Blocks the calling thread. For a preview an earlier
// start of the app left (a preview now runs as a run does, see studio/).
void kill_process_tree(pid_t pid, const StillOurs& still_ours, std::chrono::milliseconds grace = std::chrono::seconds(3));

[[nodiscard]] std::vector<pid_t> list_process_tree(pid_t pid, bool include_root, const std::vector<pid_t>& extra);
[[nodiscard]] std::vector<pid_t> still_running(const std::vector<pid_t>& pids);
void signal_processes(std::string_view signal, const std::vector<pid_t>& pids);

// <session folder>/.pellora/studio.json and the pid it records.
[[nodiscard]] std::filesystem::path studio_record_path(const std::filesystem::path& session_folder);
[[nodiscard]] std::optional<pid_t> read_studio_pid(std::string_view text);

// Stops a video studio preview an earlier run left behind for the session,
// but only when the recorded pid still runs that session's preview; the
// record is removed either way.
void stop_leftover_studio(const std::filesystem::path& session_folder);

}  // namespace pellora::sessions
