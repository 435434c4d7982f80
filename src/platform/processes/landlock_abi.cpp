/*
 * Asks the kernel for its Landlock version without creating a ruleset, turning a failed call into
 * 0.
 */
#include "platform/processes/landlock_abi.hpp"

#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pellora::platform {

int landlock_abi() {
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

}  // namespace pellora::platform
