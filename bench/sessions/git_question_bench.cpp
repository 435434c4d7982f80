// What asking git which repository a line uses costs the policy: the
// question alone (one git rev-parse, run confined through
// pellora-git-question, and the same run directly), and a whole decision on
// git status with it, against reading the repository's files without asking.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/git_discovery.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/git/git_location.hpp"
#include "sessions/policy/git/git_question.hpp"
#include "sessions/policy/git/git_repository.hpp"
#include "sessions/policy/policy_types.hpp"

namespace fs = std::filesystem;
using namespace pellora::sessions;

namespace {

// A session folder that is a repository with a few commits and files.
struct Repository {
    fs::path root;

    Repository() {
        std::string pattern = (fs::temp_directory_path() / "pellora-bench-XXXXXX").string();
        root = fs::canonical(::mkdtemp(pattern.data()));
        const std::string commit = "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -qm";
        std::string made = "cd '" + root.string() + "' && git init -q -b main && for i in $(seq 200); do echo $i > f$i.txt; done" +
                           " && git add -A && " + commit + " one && echo more >> f1.txt && git add -A && " + commit + " two";
        if (std::system(made.c_str()) != 0) std::abort();
    }
    ~Repository() { fs::remove_all(root); }
};

Repository& repository() {
    static Repository made;
    return made;
}

PolicyContext context() {
    PolicyContext c;
    c.session_id = "s0123456789ab";
    c.agent_id = "a1b2c3";
    c.session_dir = repository().root;
    return c;
}

// Starting a program that does nothing, the same way: what any question of
// a child process costs on this machine.
void BM_StartAProgramThatDoesNothing(benchmark::State& state) {
    for (auto _ : state) {
        GitAnswer answer = ask_git({"/bin/true", {}, {}});
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_StartAProgramThatDoesNothing)->Unit(benchmark::kMillisecond);

// The same rev-parse run directly, unconfined, as the question was once
// asked: what running it confined adds.
void BM_AskGitUnconfined(benchmark::State& state) {
    const char* home = std::getenv("HOME");
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", std::string("HOME=") + (home ? home : "/")};
    for (auto _ : state) {
        GitAnswer answer = ask_git({"/usr/bin/git",
                                    {"-C", repository().root.string(), "rev-parse", "--path-format=absolute", "--git-dir",
                                     "--git-common-dir", "--show-toplevel"},
                                    environment});
        if (answer.kind != GitAnswer::Kind::Repository) state.SkipWithError(("git gave no repository: " + answer.why).c_str());
    }
}
BENCHMARK(BM_AskGitUnconfined)->Unit(benchmark::kMillisecond);

void BM_AskGitWhichRepository(benchmark::State& state) {
    for (auto _ : state) {
        GitAnswer answer = ask_git_for_repository(context(), repository().root, {});
        if (answer.kind != GitAnswer::Kind::Repository) state.SkipWithError(("git gave no repository: " + answer.why).c_str());
    }
}
BENCHMARK(BM_AskGitWhichRepository)->Unit(benchmark::kMillisecond);

// What the check reads of the same repository without asking git.
void BM_ReadRepositoryWithoutAsking(benchmark::State& state) {
    for (auto _ : state) {
        auto found = pellora::core::find_git_repository(repository().root);
        auto place = found ? settle_git_repository(*found) : std::nullopt;
        if (!place) state.SkipWithError("no repository read");
        else benchmark::DoNotOptimize(read_git_repository(*place));
    }
}
BENCHMARK(BM_ReadRepositoryWithoutAsking)->Unit(benchmark::kMillisecond);

void BM_DecideGitStatus(benchmark::State& state) {
    PolicyFile policy;
    policy.mode = "allowlist";
    Decide request;
    request.call_id = "c1";
    request.tool = "bash";
    request.args = {{"command", "git status"}};
    for (auto _ : state) {
        Evaluation outcome = evaluate_tool_call(context(), policy, request);
        if (outcome.kind != Evaluation::Kind::Allow) state.SkipWithError("git status didn't run");
    }
}
BENCHMARK(BM_DecideGitStatus)->Unit(benchmark::kMillisecond);

}  // namespace
