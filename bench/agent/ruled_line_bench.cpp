// What a line costs that a person's rule lets one command of through, with
// three commands of the allowlist beside it: run as before, whole and
// unconfined, and as now, fenced, with the ruled command started outside
// the fence through the pass to its keeper. And the policy's decision of it.
//
//   pellora_ruled_line_bench [runs]      (default 100)
#include <stdlib.h>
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
#include "sessions/policy/evaluate_call.hpp"
#include "tools/command_runner.hpp"
#include "tools/fence_gate.hpp"

using namespace pellora::agent;
namespace fs = std::filesystem;
namespace sessions = pellora::sessions;

namespace {

// The median and the 90th percentile of times, in milliseconds.
std::pair<double, double> times_ms(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 9 / 10]};
}

// Those of `runs` calls.
std::pair<double, double> times_ms(int runs, const std::function<void()>& call) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return times_ms(std::move(times));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    if (pellora::platform::landlock_abi() == 0 || !fence_pass_program()) {
        std::printf("no Landlock, or no pellora-fence-pass beside this program: nothing to measure\n");
        return 0;
    }
    char pattern[] = "/tmp/pellora-ruled-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path session = fs::canonical(pattern) / "session";
    fs::create_directories(session / "work");
    std::ofstream(session / "a.md") << "# Launch\nfirst draft\n";
    const std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"}, {"HOME", session.string()}, {"LANG", "C.UTF-8"}};
    const std::string line = "mkdir -p out && ls out && head -n 1 a.md && wc -l a.md";

    sessions::PolicyContext context;
    context.session_id = "s0123456789ab";
    context.agent_id = "a000001";
    context.session_dir = session;
    sessions::PolicyFile state;
    state.mode = "allowlist";
    state.rules = {{"r0000000a", "allow", "Shell(mkdir:*)", "person", 1}};
    sessions::Decide request;
    request.call_id = "c1";
    request.tool = "bash";
    request.args = {{"command", line}};
    sessions::Evaluation outcome = sessions::evaluate_tool_call(context, state, request);
    if (outcome.kind != sessions::Evaluation::Kind::Allow || outcome.outside.empty()) {
        std::printf("the policy doesn't let the line out as expected\n");
        return 1;
    }
    auto [decide_ms, decide_p90] = times_ms(runs, [&] { (void)sessions::evaluate_tool_call(context, state, request); });
    std::printf("the policy's decision of `%s`: %.2f ms (90%%: %.2f ms)\n", line.c_str(), decide_ms, decide_p90);

    ConfinementNeed need{.programs = outcome.programs};
    need.commands = static_cast<unsigned>(outcome.segments);
    need.clock = outcome.clock;
    for (const auto& command : outcome.outside)
        need.outside.push_back({command.at, command.words, command.patterns, command.allowlisted});
    auto run = [&](const std::optional<ConfinementNeed>& how) {
        std::atomic<bool> stop{false};
        auto end = run_shell_command("/bin/bash", line, session, env, how, stop, nullptr);
        if (end.exit_code != 0) std::printf("the line failed: %s%s\n", end.output.c_str(), end.error.c_str());
    };
    // Taken in turns, so that a machine whose load changes weighs on both alike.
    std::vector<double> before, after;
    for (int i = 0; i < runs; ++i) {
        before.push_back(times_ms(1, [&] { run(std::nullopt); }).first);
        after.push_back(times_ms(1, [&] { run(need); }).first);
    }
    auto [before_ms, before_p90] = times_ms(before);
    std::printf("run whole and unconfined, as before: %.2f ms (90%%: %.2f ms)\n", before_ms, before_p90);
    auto [after_ms, after_p90] = times_ms(after);
    std::printf("run fenced, mkdir let out through the keeper: %.2f ms (90%%: %.2f ms)\n", after_ms, after_p90);
    std::printf("the fence costs the line %.2f ms more\n", after_ms - before_ms);
    fs::remove_all(pattern);
    return 0;
}
