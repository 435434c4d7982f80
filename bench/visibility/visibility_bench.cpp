// Figures of the visibility native side:
//  - run_git of `git rev-parse HEAD` beside a plain spawn-and-wait of the same
//    command (the runner's environment, readers and polling cost; ratio printed);
//  - check_proposal_folder of 20 changes of 256 KiB each in a git site folder
//    (it runs under the process-wide visibility lock, so it holds every other
//    visibility writer for this long).
//
//   pellora_visibility_bench [runs]      (default 20)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "platform/processes/exec_strings.hpp"
#include "visibility/git_runner.hpp"
#include "visibility/proposal_check.hpp"
#include "visibility/proposal_paths.hpp"

// POSIX leaves the declaration of this variable to the program, and posix_spawn wants the child's
// environment passed explicitly.
extern char** environ;
namespace fs = std::filesystem;
using namespace pellora::visibility;

using namespace pellora::bench;

namespace {

// The baseline for run_git: the same command with the inherited environment and its output thrown
// away, so there is no pipe to read and no polling.
void plain_spawn(const std::string& git, const fs::path& repo) {
    auto argv = pellora::platform::command_line(git, {"-C", repo.string(), "rev-parse", "HEAD"});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens /dev/null as descriptor 1 in the child alone; the bench keeps its own output, and the
    // errors of git stay visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // posix_spawn doesn't search PATH, so git has to be the full path that main looked up.
    posix_spawn(&pid, git.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status;
    // Waiting makes the time cover the whole command and reaps the child, so repeated runs leave
    // no zombies.
    waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    std::string pattern = (fs::temp_directory_path() / "pellora-bench-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    fs::path site = root / "site", session = root / "session", proposal = session / "work" / "proposal";
    // getenv answers null for an unset variable, which must not become a string, hence the empty
    // fallback.
    auto git = pellora::core::find_executable_on_path(std::getenv("PATH") ? std::getenv("PATH") : "", "git");
    if (!git) return std::fprintf(stderr, "no git on PATH\n"), 1;

    std::string big(262'144, 'x');
    nlohmann::json changes = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) {
        std::string file = "pages/page" + std::to_string(i) + ".html";
        std::string base = big;
        // Gives each page a first letter of its own, 'a' to 't' for 20 pages, so each base differs
        // from the proposed content, which is all 'x'. With 24 pages the last one would start with
        // 'x' and its change would change nothing.
        base[0] = static_cast<char>('a' + i);
        write(site / file, base);
        write(proposal / ("c" + std::to_string(i) + ".html"), big);
        changes.push_back({{"id", "c" + std::to_string(i)}, {"checkId", "seo.title"}, {"title", "t"}, {"summary", "s"},
                           {"why", "w"}, {"what", "x"}, {"impact", "low"}, {"points", 1}, {"op", "modify"},
                           {"file", file}, {"baseSha256", sha256_hex(base)},
                           {"content", "c" + std::to_string(i) + ".html"}});
    }
    // The pages are committed before anything is timed: rev-parse HEAD needs a commit to resolve.
    shell("git -c init.defaultBranch=main -C '" + site.string() + "' init -q && git -C '" + site.string() +
          "' add -A && git -c user.name=b -c user.email=b@example.com -C '" + site.string() + "' commit -q -m c");
    // The manifest's id has the layout of a version 7 UUID, whose first twelve hex digits are the
    // time in milliseconds.
    std::string time = fmt::format("{:012x}", pellora::core::now_millis());
    nlohmann::json manifest = {{"v", 1}, {"projectId", "p1"},
                               {"snapshotId", time.substr(0, 8) + "-" + time.substr(8, 4) + "-7abc-8def-000000000001"},
                               {"changes", changes}};
    write(proposal / "proposal.json", manifest.dump());

    std::vector<double> runner, spawned, checks;
    // The two commands alternate in one loop, so a change in the load of the machine touches both
    // medians alike.
    for (int i = 0; i < runs; ++i) {
        runner.push_back(time_ms([&] { (void)run_git(site, {"rev-parse", "HEAD"}); }));
        spawned.push_back(time_ms([&] { plain_spawn(git->string(), site); }));
    }
    ProposalContext context{session, "p1", fs::canonical(site), SiteKind::Git, pellora::core::now_millis()};
    std::string outcome;
    // The check handles far more data than a git call, so it runs a quarter as often but at least
    // three times: 20 runs give five checks, 8 give three.
    for (int i = 0; i < std::max(3, runs / 4); ++i)
        checks.push_back(time_ms([&] {
            auto check = check_proposal_folder(context, proposal);
            // Printed beside the figure, because a folder that isn't accepted may not have gone
            // through the full check. The outcome of the last run is the one shown.
            outcome = check.kind == ProposalCheck::Kind::Accepted ? "accepted" : "not accepted";
        }));

    double r = median_ms(runner), s = median_ms(spawned);
    // The ratio printed next is runner over plain: 6 ms against 4 ms shows as 1.50x.
    std::printf("run_git rev-parse HEAD        median %.2f ms\n", r);
    std::printf("plain spawn and wait          median %.2f ms  (runner/plain %.2fx)\n", s, r / s);
    std::printf("check_proposal_folder 20x256K median %.1f ms  (%s)\n", median_ms(checks), outcome.c_str());
    fs::remove_all(root);
    return 0;
}
