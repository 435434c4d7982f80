#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace pellora::platform {

// When the app runs as root, a command the allowlist lets through once the
// conversation has read the web runs as nobody, in a user namespace whose
// root is nobody, and sees the folder above its session that nobody can't
// pass mounted with root's files shown as its own (an idmapped mount). The
// agent builds that for each such command (sidecars/agent/confinement); the
// permission policy asks instead where this system can't.

struct NobodyIds {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

// nobody's ids from the account database (65534 where it has none).
[[nodiscard]] NobodyIds nobody_ids();

// A new user namespace whose uid and gid 0 are nobody's: a handle on it,
// which the caller closes, or why none could be made.
[[nodiscard]] std::expected<int, std::string> make_nobody_namespace();

// The folder mounted with root's files as nobody's for a session in
// `session_dir` (canonical): the highest folder above it that others can't
// pass (so nobody couldn't reach the session at all), else the session
// folder itself (whose own files may be root's alone).
[[nodiscard]] std::filesystem::path nobody_view_root(const std::filesystem::path& session_dir);

// Whether such a command of a session in `session_dir` can run here: always
// where this program doesn't run as root (the command runs as the person);
// as root, where nobody's namespace can be made and the view's folder
// mounted so. Found once per folder for the life of the program.
[[nodiscard]] bool nobody_view_possible(const std::filesystem::path& session_dir);

}  // namespace pellora::platform
