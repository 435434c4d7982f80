// What keeping a run whole costs: a trivial run (/bin/true on a terminal)
// from its start to its end, init reaped, in each way this machine can make
// one, beside the same program started without pellora-init; and what the
// app's one probe of the machine takes.
//
//   pellora_run_cost_bench [rounds]   (default 200)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes/isolated_run.hpp"
#include "platform/processes/pty.hpp"

namespace {

using namespace pellora::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration time) { return std::chrono::duration<double, std::milli>(time).count(); }

// One trivial run, start to end; nothing when it couldn't start.
std::optional<Clock::duration> one_run(std::optional<RunIsolation> isolation) {
    const auto began = Clock::now();
    auto pty = Pty::spawn({.program = "/bin/true",
                           .env = {},
                           .cwd = "/",
                           .isolation = isolation.value_or(RunIsolation::none),
                           .init = isolation ? std::optional<std::filesystem::path>(PELLORA_INIT_PROGRAM) : std::nullopt});
    if (!pty) return std::nullopt;
    while (!(*pty)->try_wait()) {
        if (auto* run = (*pty)->isolated()) run->wait_first(100ms);
        else std::this_thread::sleep_for(100us);
    }
    if (auto* run = (*pty)->isolated()) (void)run->wait_ended(10s);
    return Clock::now() - began;
}

struct Way {
    std::string name;
    std::optional<RunIsolation> isolation;  // none: without pellora-init
    std::vector<double> times;
};

void print(Way& way) {
    auto& times = way.times;
    if (times.empty()) {
        std::printf("%-36s didn't start\n", way.name.c_str());
        return;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-36s median %6.2f ms   p90 %6.2f ms   (%zu runs)\n", way.name.c_str(), times[times.size() / 2],
                times[times.size() * 9 / 10], times.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    ::unsetenv("PELLORA_RUN_ISOLATION");
    const auto began = Clock::now();
    const RunIsolation offered = run_isolation();
    std::printf("probe of the machine: %.2f ms, offers %s\n", ms(Clock::now() - began), std::string(describe(offered)).c_str());
    std::vector<Way> ways = {{"without pellora-init", std::nullopt, {}}, {"a subreaper (no namespace)", RunIsolation::none, {}}};
    for (auto each : {RunIsolation::pid_namespace, RunIsolation::user_namespace}) {
        if (can_isolate(each)) ways.push_back({std::string(describe(each)), each, {}});
        else std::printf("%-36s can't be made here\n", std::string(describe(each)).c_str());
    }
    // Round by round, so that what else the machine does weighs on every way alike.
    for (int i = 0; i < rounds; ++i)
        for (auto& way : ways)
            if (auto time = one_run(way.isolation)) way.times.push_back(ms(*time));
    for (auto& way : ways) print(way);
}
