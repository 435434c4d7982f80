/*
 * Reads processes from the text files under /proc and holds single ones by identity, so that a
 * signal can't reach a later process with the same pid. Reading goes from the raw text of a file
 * to a parsed entry, and from entries to a table that the tree search walks without touching the
 * system again. A handle is opened from such an entry: the start time read with it is compared
 * with a fresh reading, which ties the pidfd to that process. Where there is no pidfd, the same
 * comparison is made again whenever the handle is used to look or signal.
 */
#include "platform/processes/process_table.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace pellora::platform {
// Through syscall(): glibc 2.36 declares its wrappers without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

namespace {

// With no siginfo given, the kernel fills it in as kill() would. The answer is 0, or -1 with errno
// set.
int send_through_pidfd(int fd, int number) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, number, nullptr, 0));
}

}  // namespace

// Files in /proc report a size of 0, so the length can't be asked for beforehand: the text grows
// by up to 4096 bytes a read until a read brings nothing more. A signal that interrupts a read
// only repeats it. An empty file gives an empty text, not nullopt, and children_of relies on that
// difference.
std::optional<std::string> read_kernel_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    return text;
}

namespace {

// Accepts a text only when the number takes up the whole of it: "42" gives 42, while "42x",
// "self", an empty text and a value too large for the type give nothing.
template <class Number>
std::optional<Number> parse_whole(std::string_view text) {
    Number value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string proc_path(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// Calls f for each entry whose name is a number, which leaves out ".", ".." and names such as
// "self". A folder that can't be opened counts as one without entries.
template <class F>
void each_number_entry(const char* folder, F&& f) {
    DIR* dir = ::opendir(folder);
    if (!dir) return;
    while (dirent* entry = ::readdir(dir))
        if (auto number = parse_whole<pid_t>(entry->d_name)) f(*number);
    ::closedir(dir);
}

}  // namespace

std::optional<ProcessEntry> parse_process_stat(std::string_view stat) {
    // The name may itself hold parentheses, so it runs from the first '(' to the last ')'. In "12
    // (a) b) S 1 ..." the fields start after the second ')', at S.
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessEntry entry;
    // Drops the space before the parenthesis: with "12 (" the parenthesis is at 3 and the first 2
    // characters are the pid. A text that starts with '(' gives an empty pid, which is refused.
    auto pid = parse_whole<pid_t>(stat.substr(0, open == 0 ? 0 : open - 1));
    if (!pid) return std::nullopt;
    entry.pid = *pid;
    // After the name: state ppid pgrp session tty_nr tpgid flags minflt
    // cminflt majflt cmajflt utime stime cutime cstime priority nice
    // num_threads itrealvalue starttime …
    std::vector<std::string_view> fields;
    std::string_view rest = stat.substr(close + 1);
    // Twenty fields reach as far as the start time; what follows is not split. The state is index
    // 0 here, so an index is the field's number in the whole line less 3: the start time, field
    // 22, is at 19.
    while (fields.size() < 20) {
        auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        auto end = rest.find_first_of(" \n", start);
        fields.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    auto ppid = parse_whole<pid_t>(fields[1]);
    auto pgid = parse_whole<pid_t>(fields[2]);
    auto sid = parse_whole<pid_t>(fields[3]);
    auto tpgid = parse_whole<pid_t>(fields[5]);
    auto threads = parse_whole<int>(fields[17]);
    auto start = parse_whole<std::uint64_t>(fields[19]);
    // One unreadable number refuses the whole entry, so callers never see one that is half filled.
    if (!ppid || !pgid || !sid || !tpgid || !threads || !start) return std::nullopt;
    entry.state = fields[0][0];
    entry.ppid = *ppid;
    entry.pgid = *pgid;
    entry.sid = *sid;
    entry.tpgid = *tpgid;
    entry.threads = *threads;
    entry.start_time = *start;
    return entry;
}

bool has_ended(const ProcessEntry& entry) {
    // A zombie counts itself among its threads until it is reaped.
    return (entry.state == 'Z' || entry.state == 'X') && entry.threads <= 1;
}

// Nothing when the process has gone before its file could be opened, or when the text doesn't
// parse.
std::optional<ProcessEntry> read_process(pid_t pid) {
    auto stat = read_kernel_file(proc_path(pid, "stat"));
    if (!stat) return std::nullopt;
    return parse_process_stat(*stat);
}

// Not a snapshot: processes start and end while the folder is read. One that ends between its
// listing and its reading is left out.
std::vector<ProcessEntry> read_process_table() {
    std::vector<ProcessEntry> table;
    each_number_entry("/proc", [&](pid_t pid) {
        if (auto entry = read_process(pid)) table.push_back(*entry);
    });
    return table;
}

// Walks down from the root through an index by parent pid. The root's own entry is kept out of the
// index, so it can't turn up among its descendants. The index points into `table`, while the
// result holds copies that outlive it. With parents 1→2→3 and root 1, the walk finds 2, then 3.
std::vector<ProcessEntry> descendants_of(pid_t root, const std::vector<ProcessEntry>& table) {
    std::multimap<pid_t, const ProcessEntry*> by_parent;
    for (const auto& entry : table)
        if (entry.pid != root) by_parent.emplace(entry.ppid, &entry);
    std::vector<ProcessEntry> found;
    std::vector<pid_t> parents{root};
    // Each entry is listed under one parent, so none is found twice.
    while (!parents.empty()) {
        pid_t parent = parents.back();
        parents.pop_back();
        auto [first, last] = by_parent.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(*it->second);
            parents.push_back(it->second->pid);
        }
    }
    return found;
}

// The kernel lists children by the thread that started them, so the lists of the parent's threads
// are joined.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    bool listed = false;
    const std::string tasks = proc_path(parent, "task");
    each_number_entry(tasks.c_str(), [&](pid_t tid) {
        auto text = read_kernel_file(tasks + "/" + std::to_string(tid) + "/children");
        if (!text) return;
        // Set even for an empty list: a parent without children is then answered at once, without
        // a reading of the whole table.
        listed = true;
        std::string_view rest(*text);
        // The pids are separated by spaces, with one after the last: "12 34 " gives 12, then 34,
        // and the space left over ends the loop.
        while (!rest.empty()) {
            auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            auto end = rest.find(' ', start);
            if (auto pid = parse_whole<pid_t>(rest.substr(start, end == std::string_view::npos ? end : end - start)))
                children.push_back(*pid);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end);
        }
    });
    if (listed) return children;
    // Kernels built without the children files: the whole table tells it.
    for (const auto& entry : read_process_table())
        if (entry.ppid == parent) children.push_back(entry.pid);
    return children;
}

std::vector<pid_t> children_of_this_process() { return children_of(::getpid()); }

// Entries end in a NUL and are compared whole, so "A=1" doesn't match "A=10".
bool environment_holds(pid_t pid, std::string_view entry) {
    auto environ_text = read_kernel_file(proc_path(pid, "environ"));
    if (!environ_text) return false;
    std::string_view rest(*environ_text);
    while (!rest.empty()) {
        auto nul = rest.find('\0');
        if (rest.substr(0, nul) == entry) return true;
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return false;
}

std::optional<ProcessHandle> ProcessHandle::open(const ProcessEntry& entry) {
    int fd = open_pidfd(entry.pid);
    // With ENOSYS or EPERM the pidfd can't be had though the process may exist, so the handle goes
    // on without one and relies on the start time.
    if (fd < 0 && errno != ENOSYS && errno != EPERM) return std::nullopt;  // gone
    // Opened after the entry was read: the same start time means the same process.
    auto now = read_process(entry.pid);
    if (!now || now->start_time != entry.start_time) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    return ProcessHandle(fd, entry.pid, entry.start_time);
}

// The source gives up its descriptor, so that just one of the two handles closes it.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_pid(other.m_pid), m_start_time(other.m_start_time) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_pid = other.m_pid;
        m_start_time = other.m_start_time;
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (m_fd >= 0) ::close(m_fd);
}

// A pidfd becomes readable when its process ends, so a poll that finds nothing ready at once means
// it still runs. Without one, a pid that now shows another start time counts as ended.
bool ProcessHandle::running() const {
    if (m_fd >= 0) {
        pollfd ready{m_fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 0;
    }
    auto now = read_process(m_pid);
    return now && now->start_time == m_start_time && !has_ended(*now);
}

// ESRCH means that the process ended before the signal came, which counts as sent. Without a
// pidfd, nothing is sent unless running() has just confirmed the identity; a moment remains
// between that look and the kill.
int ProcessHandle::signal(int number) const {
    int sent = 0;
    if (m_fd >= 0) sent = send_through_pidfd(m_fd, number);
    else if (running()) sent = ::kill(m_pid, number);
    return sent == 0 || errno == ESRCH ? 0 : errno;
}

void ProcessHandle::wait(std::chrono::milliseconds limit) const {
    if (m_fd < 0) {
        std::this_thread::sleep_for(limit);
        return;
    }
    pollfd ready{m_fd, POLLIN, 0};
    (void)::poll(&ready, 1, static_cast<int>(limit.count()));
}

void ProcessHandle::wait_for_all(const std::vector<ProcessHandle>& handles, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline keeps the rounds from adding up to more than the limit.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Built anew each round: poll returns as soon as one process ends, and that one must drop
        // out or the next poll would return at once.
        std::vector<pollfd> waiting;
        bool unwatched = false;
        for (const auto& handle : handles) {
            if (!handle.running()) continue;
            if (handle.m_fd >= 0) waiting.push_back({handle.m_fd, POLLIN, 0});
            else unwatched = true;
        }
        if (waiting.empty() && !unwatched) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        // Without pidfds the processes are looked at every 50 ms.
        auto slice = unwatched ? std::min(left, std::chrono::milliseconds(50)) : left;
        if (waiting.empty()) std::this_thread::sleep_for(slice);
        else (void)::poll(waiting.data(), waiting.size(), static_cast<int>(slice.count()));
    }
}

}  // namespace pellora::platform
