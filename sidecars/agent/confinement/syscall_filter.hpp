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
// call of another ABI (i386's socketcall, x32). Empty where this build
// doesn't know the machine's system call numbers.
[[nodiscard]] std::vector<sock_filter> syscall_filter_program();

}  // namespace pellora::agent
