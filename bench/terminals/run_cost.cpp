// What keeping a run whole costs: a trivial run (/bin/true on a terminal)
// from its start to its end, init reaped, in each way this machine can make
// one, beside the same program started without pellora-init; what the
// app's one probe of the machine takes; and what ending a run costs: a run
// of 50 sleeping processes, alone or with a fork-and-exit chain, killed
// whole, from the kill to the init's end.
//
//   pellora_run_cost_bench [rounds] [ending rounds]   (default 200, 20)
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

// A run of 50 sleeping processes (with `chain`, and a fork-and-exit chain)
// killed whole once all of it runs: from the kill to the init reaped.
std::optional<Clock::duration> one_end(RunIsolation isolation, bool chain) {
    const std::string script = std::string("for i in $(seq 50); do sleep 600 & done; ") +
                               (chain ? "bash -c 'chain() { chain & }; chain' & " : "") + "echo ready; exec sleep 600";
    auto pty = Pty::spawn({.program = "/bin/bash",
                           .args = {"--norc", "--noprofile", "-c", script},
                           .env = {"PATH=/usr/bin:/bin"},
                           .cwd = "/",
                           .isolation = isolation,
                           .init = std::filesystem::path(PELLORA_INIT_PROGRAM)});
    if (!pty) return std::nullopt;
    std::string out;
    char buffer[256];
    while (out.find("ready") == std::string::npos) {
        auto got = (*pty)->read(buffer, sizeof buffer);
        if (!got || *got == 0) return std::nullopt;
        out.append(buffer, *got);
    }
    auto* run = (*pty)->isolated();
    if (!run) return std::nullopt;
    const auto began = Clock::now();
    if (!run->end_now(30s).empty() || !run->wait_ended(30s)) return std::nullopt;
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
        std::printf("%-48s didn't start\n", way.name.c_str());
        return;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-48s median %6.2f ms   p90 %6.2f ms   (%zu runs)\n", way.name.c_str(), times[times.size() / 2],
                times[times.size() * 9 / 10], times.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int ending_rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    ::unsetenv("PELLORA_RUN_ISOLATION");
    const auto began = Clock::now();
    const RunIsolation offered = run_isolation();
    std::printf("probe of the machine: %.2f ms, offers %s\n", ms(Clock::now() - began), std::string(describe(offered)).c_str());
    std::vector<Way> ways = {{"without pellora-init", std::nullopt, {}}, {"a subreaper alone", RunIsolation::none, {}}};
    for (auto each : {RunIsolation::cgroup, RunIsolation::pid_namespace, RunIsolation::user_namespace}) {
        if (can_isolate(each)) ways.push_back({std::string(describe(each)), each, {}});
        else std::printf("%-48s can't be made here\n", std::string(describe(each)).c_str());
    }
    // Round by round, so that what else the machine does weighs on every way alike.
    for (int i = 0; i < rounds; ++i)
        for (auto& way : ways)
            if (auto time = one_run(way.isolation)) way.times.push_back(ms(*time));
    for (auto& way : ways) print(way);

    std::printf("\nending a run of 50 processes, from the kill to the init's end:\n");
    std::vector<Way> endings;
    for (bool chain : {false, true})
        for (const auto& way : ways)
            if (way.isolation)
                endings.push_back({way.name + (chain ? ", with a chain" : ""), way.isolation, {}});
    for (int i = 0; i < ending_rounds; ++i)
        for (auto& way : endings)
            if (auto time = one_end(*way.isolation, way.name.ends_with("chain"))) way.times.push_back(ms(*time));
    for (auto& way : endings) print(way);
}
