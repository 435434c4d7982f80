#include "confinement/tainted_identity.hpp"

#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/processes/nobody_view.hpp"

namespace pellora::agent {

std::expected<std::optional<TaintedIdentity>, std::string> tainted_identity() {
    if (::geteuid() != 0) return std::optional<TaintedIdentity>();
    // Made and looked up once for the agent's life.
    static const std::expected<int, std::string> made = platform::make_nobody_namespace();
    static const platform::NobodyIds ids = platform::nobody_ids();
    if (!made) return std::unexpected("nobody’s identity couldn’t be made: " + made.error());
    return std::optional<TaintedIdentity>(TaintedIdentity{*made, ids.uid, ids.gid});
}

int enter_tainted_identity(const TaintedIdentity& identity) noexcept {
    // The pipe its output goes to is this program's (root's, mode 0600):
    // made nobody's, the command can open it again as /dev/stdout,
    // /dev/stderr or /dev/fd/N as before.
    if (::fchown(STDOUT_FILENO, identity.uid, identity.gid) != 0) return errno;
    if (::setgroups(0, nullptr) != 0) return errno;
    if (::setns(identity.user_namespace, CLONE_NEWUSER) != 0) return errno;
    if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return errno;
    // Root of that namespace keeps no capability, across the exec too (no
    // new privileges is set before it).
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (::syscall(SYS_capset, &header, none) != 0) return errno;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return errno;
    return 0;
}

}  // namespace pellora::agent
