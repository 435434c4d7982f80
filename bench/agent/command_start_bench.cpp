// What starting one of the built-in agent's commands costs, by how it is
// held: the kernel's rules made for it (before and after the conversation
// read the web), and whole runs of `true` as it is, confined, and confined
// with its memory held by a cgroup of its own or shared among its commands;
// a tainted command's view and (as root) nobody's identity entered, and a
// look at what the agent's running commands hold (made every 100 ms while
// several run without a cgroup).
//
//   pellora_command_start_bench [runs]      (default 200)
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/processes/landlock_abi.hpp"
#include "platform/processes/process_table.hpp"
#include "confinement/agent_memory.hpp"
#include "confinement/command_cgroup.hpp"
#include "tools/command_runner.hpp"
#include "confinement/confinement.hpp"

using namespace pellora::agent;
namespace fs = std::filesystem;

namespace {

// The median time of `runs` calls, in microseconds.
double median_us(int runs, const std::function<void()>& call) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    if (pellora::platform::landlock_abi() == 0) {
        std::printf("this kernel has no Landlock: nothing to measure\n");
        return 0;
    }
    char pattern[] = "/tmp/pellora-command-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    // A session kept in the home as the app keeps it, with the app's records
    // of a few terminals and agents, and the person's git ignore patterns.
    const fs::path home = fs::path(pattern) / "home";
    const fs::path session = home / ".local/share/pellora/sessions/s0123456789ab";
    for (const char* folder : {".pellora/scrollback", ".pellora/agents/a000001/out", ".pellora/agents/a000002"})
        fs::create_directories(session / folder);
    for (const char* file : {".pellora/session.json", ".pellora/scrollback/a.log", ".pellora/scrollback/b.log",
                             ".pellora/agents/a000001/policy.json", ".pellora/agents/a000002/policy.json"})
        std::ofstream(session / file) << "{}\n";
    fs::create_directories(home / ".config/git");
    std::ofstream(home / ".config/git/ignore") << ".DS_Store\n";
    const std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"LANG", "C.UTF-8"}, {"PELLORA_AGENT_ID", "a000001"}};

    for (bool tainted : {false, true}) {
        ConfinementNeed need{tainted};
        double us = median_us(runs, [&] { (void)prepare_confinement(need, session, env); });
        std::printf("rules for a %s command: %.0f us\n", tainted ? "tainted" : "clean", us);
    }
    double cgroup_us = median_us(runs, [] { (void)CommandCgroup::make(4ULL << 30); });
    bool cgroup = CommandCgroup::make(4ULL << 30).has_value();
    std::printf("a command cgroup made and removed: %.0f us (%s)\n", cgroup_us,
                cgroup ? "this account may make one" : "none can be made here");

    auto run = [&](std::optional<ConfinementNeed> need) {
        std::atomic<bool> stop{false};
        (void)run_shell_command("/bin/bash", "true", session, env, need, stop, nullptr);
    };
    std::printf("true, as it is: %.0f us\n", median_us(runs, [&] { run(std::nullopt); }));
    for (bool tainted : {false, true}) {
        for (const char* road : {"cgroup", "shared"}) {
            if (std::string(road) == "cgroup" && !cgroup) continue;
            if (std::string(road) == "shared") ::setenv("PELLORA_COMMAND_CGROUP", "none", 1);
            else ::unsetenv("PELLORA_COMMAND_CGROUP");
            double us = median_us(runs, [&] { run(ConfinementNeed{tainted}); });
            std::printf("true, confined %s, memory %s: %.0f us\n", tainted ? "tainted" : "clean",
                        std::string(road) == "cgroup" ? "in a cgroup" : "shared", us);
        }
    }
    ::unsetenv("PELLORA_COMMAND_CGROUP");

    // A tainted command's process before its exec: its view of the files
    // (and as root nobody's identity), then the kernel's rules.
    if (auto tainted = prepare_confinement(ConfinementNeed{true}, session, env); tainted && *tainted) {
        double us = median_us(runs, [&] {
            pid_t child = ::fork();
            if (child == 0) ::_exit((*tainted)->apply_in_child() == 0 ? 0 : 1);
            int status = 0;
            ::waitpid(child, &status, 0);
        });
        std::printf("a child forked, in a tainted command's view%s and confined, and reaped: %.0f us\n",
                    ::geteuid() == 0 ? " and nobody's identity" : "", us);
        double plain = median_us(runs, [&] {
            pid_t child = ::fork();
            if (child == 0) ::_exit(0);
            ::waitpid(child, nullptr, 0);
        });
        std::printf("a child forked and reaped: %.0f us\n", plain);
    }
    double look = median_us(runs, [] {
        auto table = pellora::platform::read_process_table();
        std::uint64_t bytes = anonymous_bytes(::getpid());
        for (const auto& process : pellora::platform::descendants_of(::getpid(), table)) bytes += anonymous_bytes(process.pid);
        (void)bytes;
    });
    std::printf("a look at what one command holds (%zu processes on the machine): %.0f us\n",
                pellora::platform::read_process_table().size(), look);
    fs::remove_all(pattern);
    return 0;
}
