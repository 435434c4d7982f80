/*
 * Tells from /proc whether a process is asleep opening or reading a pipe, and names that pipe. The
 * system call it is blocked in is parsed first, and its arguments then lead either to a descriptor
 * or to a path in the process's own memory. A step that fails gives none, so a name comes back
 * only once stat has shown a FIFO.
 */
#include "sessions/policy/git/pipe_wait.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/processes/process_table.hpp"

namespace pellora::sessions {
namespace {

// A call the process sleeps in, as /proc/<pid>/syscall shows it: its
// number and arguments.
struct SleepingCall {
    long number = -1;
    std::vector<std::uint64_t> args;
};

std::optional<SleepingCall> sleeping_call(const std::string& proc) {
    auto text = platform::read_kernel_file(proc + "/syscall");
    if (!text) return std::nullopt;
    SleepingCall call;
    const char* at = text->c_str();
    char* end = nullptr;
    call.number = std::strtol(at, &end, 10);
    if (end == at) return std::nullopt;  // "running"
    // Six hexadecimal arguments follow the number; the stack pointer and program counter after
    // them are left unread. A process blocked outside a system call shows -1 and just those two,
    // so the third parse fails and gives none.
    for (at = end; call.args.size() < 6; at = end) {
        std::uint64_t value = std::strtoull(at, &end, 16);
        if (end == at) return std::nullopt;
        call.args.push_back(value);
    }
    return call;
}

// stat follows a /proc descriptor link to the open object itself, so a pipe with no path is
// recognised too.
bool is_pipe(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

std::string link_text(const std::string& link) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link, ec);
    return ec ? std::string() : target.string();
}

// The text at `address` in the process's memory, up to its NUL.
std::optional<std::string> text_at(const std::string& proc, std::uint64_t address) {
    int fd = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[PATH_MAX];
    ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(address));
    ::close(fd);
    if (got <= 0) return std::nullopt;
    std::size_t length = ::strnlen(buffer, static_cast<std::size_t>(got));
    // Without a NUL in the bytes read the path is cut off, and a shortened one could name another
    // file.
    if (length == static_cast<std::size_t>(got)) return std::nullopt;
    return std::string(buffer, length);
}

// A path being opened, as the process names it, and where the kernel finds
// it from here (relative ones from its folder, or the folder it opens from).
std::optional<std::string> opened_pipe(const std::string& proc, std::uint64_t address, std::optional<std::uint64_t> folder) {
    auto named = text_at(proc, address);
    if (!named || named->empty()) return std::nullopt;
    std::string from;
    if (named->front() != '/') {
        // The argument is 64 bits wide but the descriptor is an int: 0xffffff9c and
        // 0xffffffffffffff9c both become -100, AT_FDCWD.
        const auto fd = folder ? static_cast<int>(*folder) : AT_FDCWD;
        from = (fd == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(fd)) + "/";
    }
    if (!is_pipe(from + *named)) return std::nullopt;
    // The trailing slash is dropped so that the link itself is read, not the folder behind it.
    // With /w as the working folder, "a/../p" is reported as /w/p.
    std::filesystem::path named_from = from.empty() ? *named : link_text(from.substr(0, from.size() - 1)) + "/" + *named;
    return named_from.lexically_normal().string();
}

}  // namespace

std::optional<std::string> pipe_waited_on(pid_t pid) {
    auto process = platform::read_process(pid);
    if (!process || process->state != 'S') return std::nullopt;
    const std::string proc = "/proc/" + std::to_string(pid);
    auto call = sleeping_call(proc);
    if (!call) return std::nullopt;
    switch (call->number) {
        case SYS_read:
        case SYS_readv:
        case SYS_pread64:
        case SYS_preadv: {
            const std::string fd = proc + "/fd/" + std::to_string(static_cast<int>(call->args[0]));
            if (!is_pipe(fd)) return std::nullopt;
            return link_text(fd);
        }
#ifdef SYS_open
        case SYS_open: return opened_pipe(proc, call->args[0], std::nullopt);
#endif
        case SYS_openat:
        case SYS_openat2: return opened_pipe(proc, call->args[1], call->args[0]);
        default: return std::nullopt;
    }
}

}  // namespace pellora::sessions
