/*
 * Wraps clone so that the caller gets its own signal mask back.
 */
#include "platform/processes/borrowed_clone.hpp"

#include <errno.h>
#include <sched.h>
#include <signal.h>

namespace pellora::platform {

pid_t clone_borrowing_memory(int (*entry)(void*), void* arg, int flags, void* stack, std::size_t stack_bytes) {
    sigset_t all, held;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &held);
    // The stack grows downwards, so clone takes its upper end.
    pid_t pid = ::clone(entry, static_cast<char*>(stack) + stack_bytes, flags | CLONE_VM | CLONE_VFORK, arg);
    int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &held, nullptr);
    // Restoring the mask may overwrite errno.
    errno = error;
    return pid;
}

}  // namespace pellora::platform
