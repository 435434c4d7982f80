#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace pellora::agent {

// Whom a tainted confined command runs as when this program runs as root.
// Landlock lets such a command read the system's folders, and root reads
// every file there (/etc/shadow, keys in /etc/ssl/private, /proc/kcore,
// the machine's serial numbers in /sys) by owning it, whatever capabilities
// it drops. So the command runs as nobody, with no groups and no
// capabilities, inside a user namespace whose root is nobody: a file only
// root may read stays shut to it. The session folder (and the folders above
// it that nobody couldn't pass, such as /root) is mounted for the command
// alone with root's files shown as its own (an idmapped mount), so it reads
// them as before and `ls -l` names their owner root as before; what else
// lies there stays out of Landlock's grant as it was.
struct TaintedIdentity {
    int user_namespace = -1;  // the namespace whose root is nobody; kept open for the life of this program
    uid_t uid = 65534;        // nobody's ids outside it
    gid_t gid = 65534;
    std::string view_root;    // the folder mounted with root's files as nobody's
};

// The identity for a tainted command run in `session_dir`: nothing when this
// program doesn't run as root, an error text where nobody's namespace can't
// be made (the command must not run as root).
[[nodiscard]] std::expected<std::optional<TaintedIdentity>, std::string> tainted_identity(
    const std::filesystem::path& session_dir);

// In the command's process before its exec, with system calls alone: a mount
// namespace of its own with the session's view, then nobody without groups
// or capabilities. Answers 0 or the errno of the step that failed. A view
// the file system can't show (no idmapped mounts there) leaves the command
// reading what the world may read in the session folder.
[[nodiscard]] int enter_tainted_identity(const TaintedIdentity& identity) noexcept;

}  // namespace pellora::agent
