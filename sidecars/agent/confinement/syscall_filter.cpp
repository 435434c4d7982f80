#include "confinement/syscall_filter.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace pellora::agent {
namespace {

// Calls newer than the system's headers; their numbers are shared by every
// architecture.
constexpr std::uint32_t sys_fchmodat2 = 452;
constexpr std::uint32_t sys_setxattrat = 463;
constexpr std::uint32_t sys_removexattrat = 466;
constexpr std::uint32_t sys_file_setattr = 469;
constexpr std::uint32_t sys_pidfd_getfd = 438;

// Every call that changes a file's mode, owner, times, extended attributes
// or attribute flags, in each form the architecture has (x86-64 keeps the
// old path-only ones beside the *at forms).
constexpr std::uint32_t metadata_calls[] = {
#ifdef SYS_chmod
    SYS_chmod,
#endif
#ifdef SYS_chown
    SYS_chown,
#endif
#ifdef SYS_lchown
    SYS_lchown,
#endif
#ifdef SYS_utime
    SYS_utime,
#endif
#ifdef SYS_utimes
    SYS_utimes,
#endif
#ifdef SYS_futimesat
    SYS_futimesat,
#endif
    SYS_fchmod,        SYS_fchmodat,      sys_fchmodat2,      SYS_fchown,        SYS_fchownat,
    SYS_utimensat,     SYS_setxattr,      SYS_lsetxattr,      SYS_fsetxattr,     SYS_removexattr,
    SYS_lremovexattr,  SYS_fremovexattr,  sys_setxattrat,     sys_removexattrat, sys_file_setattr,
};

constexpr unsigned errno_return(int error) { return SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA); }

// The calls that open a file, with the index of their flags.
constexpr std::pair<std::uint32_t, unsigned> opening_calls[] = {
#ifdef SYS_open
    {SYS_open, 1},
#endif
    {SYS_openat, 2},
    {SYS_open_by_handle_at, 2},
};
constexpr std::uint32_t sys_openat2 = 437;

// "If the loaded value is `value`, return `answer`."
void refuse(std::vector<sock_filter>& program, std::uint32_t value, unsigned answer) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, answer));
}

}  // namespace

std::vector<sock_filter> syscall_filter_program(int landlock_abi, bool processes_apart) {
#if defined(__x86_64__)
    constexpr unsigned native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned native_arch = AUDIT_ARCH_AARCH64;
#else
    return {};
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    const unsigned refused = errno_return(EACCES), missing = errno_return(ENOSYS), not_permitted = errno_return(EPERM);
    constexpr unsigned x32_bit = 0x40000000;
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, missing),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, x32_bit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, missing),
    };
    refuse(program, SYS_socket, refused);
    refuse(program, SYS_io_uring_setup, missing);
    // No process of the line drives another: its shell is the one the
    // fence's keeper takes commands to run outside from (tools/fence_gate).
    if (processes_apart)
        for (std::uint32_t call : {std::uint32_t(SYS_ptrace), std::uint32_t(SYS_process_vm_writev), sys_pidfd_getfd})
            refuse(program, call, not_permitted);
    for (std::uint32_t call : metadata_calls) refuse(program, call, not_permitted);
    if (landlock_abi < 3) {
        // Landlock of this kernel has no truncate right.
        refuse(program, SYS_truncate, refused);
        // openat2 hands its flags in memory the filter can't read; programs
        // fall back to openat where it is missing.
        refuse(program, sys_openat2, missing);
        // O_TRUNC on a file opened for reading, which Landlock takes for a
        // read (opened for writing, Landlock refuses it whole).
        for (auto [call, flags] : opening_calls) {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 4));
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offsetof(seccomp_data, args[0]) +
                                                                                           flags * sizeof(std::uint64_t))));
            program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_ACCMODE | O_TRUNC));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_TRUNC, 0, 1));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, refused));
            // Back to the call's number for the checks after this one.
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        }
    }
    // The ioctls: a terminal's that type into it (another tab's shell) or
    // reach the console, and a file's that set its attribute flags (chattr).
    // The request is an int, the low half of the argument on these
    // little-endian machines.
    const std::pair<std::uint32_t, unsigned> ioctls[] = {
        {TIOCSTI, refused}, {TIOCLINUX, refused}, {FS_IOC_SETFLAGS, not_permitted}, {FS_IOC_FSSETXATTR, not_permitted}};
    const auto checks = static_cast<std::uint8_t>(1 + 2 * std::size(ioctls));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, checks));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
    for (auto [request, answer] : ioctls) refuse(program, request, answer);
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return program;
#endif
}

}  // namespace pellora::agent
