#pragma once

#include <linux/filter.h>

#include <vector>

namespace pellora::agent {

// A seccomp program for a confined command, for what Landlock doesn't cover:
// it refuses every new socket (Landlock covers TCP only; UDP, raw and unix
// sockets, a unix socket's path among them, go past it), the io_uring rings
// that could open one past the filter, the terminal ioctls that type into a
// terminal (TIOCSTI) or reach the console (TIOCLINUX), every change of a
// file's mode, owner, times, extended attributes or attribute flags (a file
// it may read is otherwise its to chmod, touch or chattr), and every system
// call of another ABI (i386's socketcall, x32). Where Landlock's ABI
// (`landlock_abi`) is older than 3, which has no truncate right, it also
// refuses truncating a file by its name (truncate(2)) or as it is opened for
// reading (O_TRUNC without write access, which Landlock lets through as a
// read); truncating through a descriptor open for writing needs a write
// Landlock refuses. `processes_apart`: it also refuses tracing another
// process, writing its memory or taking its descriptors (Landlock lets a
// process trace those of its own domain), for a line whose shell the fence's
// keeper takes commands from. Empty where this build doesn't know the
// machine's system call numbers.
[[nodiscard]] std::vector<sock_filter> syscall_filter_program(int landlock_abi, bool processes_apart = false);

}  // namespace pellora::agent
