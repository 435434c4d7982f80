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

void measure(const char* name, std::optional<RunIsolation> isolation, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i)
        if (auto time = one_run(isolation)) times.push_back(ms(*time));
    if (times.empty()) {
        std::printf("%-34s didn't start\n", name);
        return;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-34s median %6.2f ms   p90 %6.2f ms   (%zu runs)\n", name, times[times.size() / 2],
                times[times.size() * 9 / 10], times.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    ::unsetenv("PELLORA_RUN_ISOLATION");
    const auto began = Clock::now();
    const RunIsolation offered = run_isolation();
    std::printf("probe of the machine: %.2f ms, offers %s\n", ms(Clock::now() - began), std::string(describe(offered)).c_str());
    measure("without pellora-init", std::nullopt, rounds);
    measure("a subreaper (no namespace)", RunIsolation::none, rounds);
    for (auto each : {RunIsolation::pid_namespace, RunIsolation::user_namespace}) {
        const std::string name(describe(each));
        if (can_isolate(each)) measure(name.c_str(), each, rounds);
        else std::printf("%-34s can't be made here\n", name.c_str());
    }
}
