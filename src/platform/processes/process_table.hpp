#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::platform {

// A whole file the kernel makes (of /proc, of a cgroup); nothing when it
// cannot be opened.
[[nodiscard]] std::optional<std::string> read_kernel_file(const std::string& path);

// A pidfd for the process, or -1 where the system has none or it is gone.
[[nodiscard]] int open_pidfd(pid_t pid);

// One process as /proc/<pid>/stat describes it.
struct ProcessEntry {
    pid_t pid = 0;
    char state = '?';  // 'Z' for a zombie
    pid_t ppid = 0;
    pid_t pgid = 0;
    pid_t sid = 0;
    pid_t tpgid = -1;              // foreground group of its controlling terminal; -1 without one
    int threads = 1;               // threads still counted, the one that reads as a zombie included
    std::uint64_t start_time = 0;  // clock ticks after boot: with the pid, names one process for good
};

// Whether no thread of the process is left. A process whose first thread
// ended while others run on reads as a zombie, yet runs: a signal to its
// id still reaches those threads.
[[nodiscard]] bool has_ended(const ProcessEntry& entry);

// The fields of a /proc/<pid>/stat text (the name in parentheses may hold
// spaces and parentheses); nothing when it is not one.
[[nodiscard]] std::optional<ProcessEntry> parse_process_stat(std::string_view stat);
[[nodiscard]] std::optional<ProcessEntry> read_process(pid_t pid);
// Every process the system shows now.
[[nodiscard]] std::vector<ProcessEntry> read_process_table();
// The processes of `table` whose chain of parents leads to `root`, `root`
// itself aside.
[[nodiscard]] std::vector<ProcessEntry> descendants_of(pid_t root, const std::vector<ProcessEntry>& table);
// The pids of a process's children, of every thread, from the kernel's
// short list of them.
[[nodiscard]] std::vector<pid_t> children_of(pid_t parent);
[[nodiscard]] std::vector<pid_t> children_of_this_process();
// Whether the process's environment holds exactly this NAME=VALUE entry
// (false when it cannot be read, as for another user's process).
[[nodiscard]] bool environment_holds(pid_t pid, std::string_view entry);

// One process held by identity: a signal reaches it and never a later
// program that was given its pid. Uses a pidfd; where the system has none,
// the start time is checked before each signal.
class ProcessHandle {
public:
    // Nothing when the pid no longer names the process `entry` describes.
    [[nodiscard]] static std::optional<ProcessHandle> open(const ProcessEntry& entry);
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] std::uint64_t start_time() const { return m_start_time; }
    // False once the process has ended (`has_ended`).
    [[nodiscard]] bool running() const;
    // 0 once sent, else the system's error (EPERM for a process that is
    // now another user's); a process that has ended counts as sent.
    int signal(int number) const;
    // Returns once the process has ended or the time is up.
    void wait(std::chrono::milliseconds limit) const;

    // Waits until none of the processes runs any more, or the time is up.
    static void wait_for_all(const std::vector<ProcessHandle>& handles, std::chrono::milliseconds limit);

private:
    ProcessHandle(int fd, pid_t pid, std::uint64_t start_time) : m_fd(fd), m_pid(pid), m_start_time(start_time) {}

    int m_fd = -1;
    pid_t m_pid = 0;
    std::uint64_t m_start_time = 0;
};

}  // namespace pellora::platform
