#pragma once

// The ways of exiting or forking that a run's end must not miss, and a
// watch for what outlived an end: not a look at one instant (a process that
// forks and ends at once is seldom caught at any instant) but looks for a
// window, ending every process found so that nothing outlives the test.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes/process_table.hpp"
#include "process_escapes.hpp"

namespace pellora::testing {

// Carried in the environment of every process of one way below.
inline std::string leftover_mark(const std::string& tag) { return "LEFTOVER_MARK=" + tag; }

// One way, as a shell command that starts it in the background; its
// processes ignore the hang-up and TERM, so only a kill ends them.
struct Outlaster {
    const char* name;
    std::string (*command)(const std::string& tag);
    // Whether the way of `tag` shows that it is under way.
    bool (*under_way)(const std::string& tag);
};

// The processes that carry `entry` and of which some thread still runs.
inline std::vector<platform::ProcessEntry> still_running(const std::string& entry);

inline bool any_running(const std::string& tag, bool (*shows)(const platform::ProcessEntry&)) {
    auto found = still_running(leftover_mark(tag));
    return std::any_of(found.begin(), found.end(), shows);
}

// Where a chain says it is under way: a member lives shorter than a look at
// /proc takes on a busy machine, so each generation writes this file, and a
// chain that outlived its run writes it again once it is gone (after the
// first second of a watch: one that outlived the end writes through all of
// it).
inline std::string chain_trace(const std::string& tag) { return "/tmp/leftover-" + tag + ".chain"; }

inline const Outlaster outlasters[] = {
    // The first thread ends with the raw exit system call while another
    // runs on: the process reads as a zombie with two threads.
    {"a leader that exits before its threads",
     [](const std::string& tag) {
         return leftover_mark(tag) +
                " /usr/bin/python3 -c 'import ctypes, signal, threading, time\n"
                "for deaf in (signal.SIGHUP, signal.SIGTERM): signal.signal(deaf, signal.SIG_IGN)\n"
                "threading.Thread(target=lambda: [time.sleep(0.05) for _ in iter(int, 1)]).start()\n"
                "ctypes.CDLL(None).syscall(60, 0)' &";
     },
     [](const std::string& tag) {
         return any_running(tag, [](const platform::ProcessEntry& entry) { return entry.state == 'Z' && entry.threads > 1; });
     }},
    // Each process starts the next and ends at once.
    {"a fork-and-exit chain",
     [](const std::string& tag) {
         return "rm -f " + chain_trace(tag) + "; " + leftover_mark(tag) +
                " /bin/bash -c 'trap \"\" HUP TERM; chain() { : >" + chain_trace(tag) + "; chain & }; chain' &";
     },
     [](const std::string& tag) { return ::access(chain_trace(tag).c_str(), F_OK) == 0; }},
    // The parent waits, unstoppable, for a child that never execs.
    {"a vfork child that never execs",
     [](const std::string& tag) {
         return leftover_mark(tag) +
                " /usr/bin/python3 -c 'import ctypes, signal\n"
                "for deaf in (signal.SIGHUP, signal.SIGTERM): signal.signal(deaf, signal.SIG_IGN)\n"
                "libc = ctypes.CDLL(None)\n"
                "if libc.vfork() == 0: libc.pause()' &";
     },
     [](const std::string& tag) {
         return any_running(tag, [](const platform::ProcessEntry& entry) { return entry.state == 'D'; });
     }},
};

// Whether some thread of the process has `entry` (NAME=VALUE) in its
// environment: a process whose first thread ended shows it only through
// the others.
inline bool carries(pid_t pid, const std::string& entry) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* task = ::readdir(dir)) {
        if (task->d_name[0] == '.') continue;
        const std::string entries = std::string(1, '\0') + proc_text(tasks + "/" + task->d_name + "/environ") + '\0';
        if (entries.find('\0' + entry + '\0') != std::string::npos) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

inline std::vector<platform::ProcessEntry> still_running(const std::string& entry) {
    std::vector<platform::ProcessEntry> found;
    for (const auto& process : platform::read_process_table())
        if (process.pid != ::getpid() && !platform::has_ended(process) && carries(process.pid, entry))
            found.push_back(process);
    return found;
}

// Watches for `window` for processes carrying the mark of any of `tags`,
// killing each as it is found: how often each tag's were seen (only tags
// with any).
inline std::map<std::string, std::size_t> leftovers_over(const std::vector<std::string>& tags,
                                                         std::chrono::milliseconds window = std::chrono::seconds(5)) {
    std::map<std::string, std::size_t> found;
    for (const auto& tag : tags) ::unlink(chain_trace(tag).c_str());
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const auto until = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& tag : tags)
            if (::unlink(chain_trace(tag).c_str()) == 0 && std::chrono::steady_clock::now() > settled) ++found[tag];
        for (const auto& tag : tags)
            for (const auto& entry : still_running(leftover_mark(tag))) {
                ++found[tag];
                if (auto handle = platform::ProcessHandle::open(entry)) (void)handle->signal(SIGKILL);
                // The kernel kills a group whole: a chain that forks on
                // meanwhile gets no child out of it.
                if (entry.pgid > 1 && entry.pgid != ::getpgrp()) (void)::kill(-entry.pgid, SIGKILL);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
}

}  // namespace pellora::testing
