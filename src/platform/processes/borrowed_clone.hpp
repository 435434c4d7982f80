#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pellora::platform {

// Starts entry(arg) as a child that borrows this process's memory until it
// execs or ends (CLONE_VM | CLONE_VFORK, the way posix_spawn does: the
// calling thread waits meanwhile), on the stack of `stack_bytes` at `stack`.
// No handler of ours may run in the child, so every signal is blocked
// around the clone; the child sets its own mask. On failure errno is the
// clone's.
[[nodiscard]] pid_t clone_borrowing_memory(int (*entry)(void*), void* arg, int flags, void* stack,
                                           std::size_t stack_bytes);

}  // namespace pellora::platform
