#pragma once

// Processes that leave the family of the shell that started them, and what
// a test sees of them from outside: /proc, the running ones a command line
// names, and waiting for a condition.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace pellora::testing {

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A /proc file's text; empty once the process has gone (reading a file of
// a process that ended meanwhile fails).
inline std::string proc_text(const std::filesystem::path& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The running processes (not zombies) whose command line passes `wanted`.
template <typename Wanted>
std::vector<pid_t> running_where(Wanted wanted) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!wanted(proc_text(entry.path() / "cmdline"))) continue;
        const std::string stat = proc_text(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') found.push_back(std::stoi(name));
    }
    return found;
}

// The running processes whose command line is exactly `sleep <tag>`.
inline std::vector<pid_t> sleepers(const std::string& tag) {
    const std::string exactly = "sleep" + std::string(1, '\0') + tag + std::string(1, '\0');
    return running_where([&](const std::string& cmdline) { return cmdline == exactly; });
}

// The running processes with `tag` as an argument of their own.
inline std::vector<pid_t> tagged(const std::string& tag) {
    const std::string argument = std::string(1, '\0') + tag + std::string(1, '\0');
    return running_where([&](const std::string& cmdline) { return cmdline.find(argument) != std::string::npos; });
}

// A shell line that leaves six `sleep <tag>` behind, each its own way: in
// the background, in a session of its own, in a subshell, with an emptied
// environment, double-forked with its descriptors closed, and one that
// takes `other_terminal` (another tab's) as its input; it returns once all
// six run.
inline constexpr std::size_t escapes_left = 6;
inline std::string escapes(const std::string& tag, const std::string& other_terminal) {
    return "sleep " + tag + " & setsid sleep " + tag + " & (sleep " + tag + " &); env -i /usr/bin/setsid sleep " + tag +
           " & /usr/bin/python3 -c 'import os\n"
           "if os.fork() == 0:\n"
           "    os.setsid()\n"
           "    if os.fork() == 0:\n"
           "        os.closerange(0, 1024)\n"
           "        os.execv(\"/bin/sleep\", [\"sleep\", \"" + tag + "\"])\n"
           "    os._exit(0)\n"
           "os.wait()'; env -i /usr/bin/setsid /bin/sh -c 'exec sleep " + tag + " < " + other_terminal +
           "' & until [ \"$(ps -eo args= | grep -cx 'sleep " + tag + "')\" -ge 6 ]; do sleep 0.01; done";
}

}  // namespace pellora::testing
