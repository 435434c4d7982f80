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
// root may read stays shut to it. What it sees of the session folder, with
// root's files shown as its own, is its view's (`SessionView`).
struct TaintedIdentity {
    int user_namespace = -1;  // the namespace whose root is nobody; kept open for the life of this program
    uid_t uid = 65534;        // nobody's ids outside it
    gid_t gid = 65534;
};

// The identity for a tainted command: nothing when this program doesn't run
// as root, an error text where nobody's namespace can't be made (the command
// must not run as root).
[[nodiscard]] std::expected<std::optional<TaintedIdentity>, std::string> tainted_identity();

// In the command's process before its exec, once its view is built, with
// system calls alone: nobody without groups or capabilities. Answers 0 or
// the errno of the step that failed.
[[nodiscard]] int enter_tainted_identity(const TaintedIdentity& identity) noexcept;

}  // namespace pellora::agent
