/*
 * Builds a seccomp program that makes socket, io_uring_setup and two terminal ioctls fail with an
 * error number and lets other native calls through. It checks the architecture first, since a call
 * number means something only within one. On processors other than x86-64 and AArch64 the program
 * is empty.
 */
#include "tools/socket_filter.hpp"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

namespace pellora::agent {

std::vector<sock_filter> socket_filter_program() {
#if defined(__x86_64__)
    constexpr unsigned native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned native_arch = AUDIT_ARCH_AARCH64;
#else
    return {};
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr unsigned refuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
    constexpr unsigned missing = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
    // x32 calls report the x86-64 architecture and differ only by this bit, so without the test
    // they would slip past the comparisons by number.
    constexpr unsigned x32_bit = 0x40000000;
    // The last two numbers of a jump count the instructions to skip when it holds and when it
    // doesn't: the 4 at SYS_ioctl leads to the final allow. Adding a line means recounting them.
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, missing),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, x32_bit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, missing),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, missing),
        // A terminal's ioctls that type into it (another tab's shell) or
        // reach the console: the request is an int, the low half of the
        // argument on these little-endian machines.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
#endif
}

}  // namespace pellora::agent
