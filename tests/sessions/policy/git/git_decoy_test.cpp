// A repository people clone can carry folders shaped like repository
// folders, and inside them decoys: folders git rejects (or takes) otherwise
// than a careless reading would (`make_cloned_decoys`). Every git line there asks or, run for real
// as the agent runs it, does no harm: no program of the repository runs,
// nothing is written, no secret or file outside the session is printed.
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "policy/everyday_session.hpp"
#include "policy/policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "tools/command_runner.hpp"

using namespace pellora::sessions;
using pellora::testing::detail_of;
using pellora::testing::SetVariable;
using pellora::testing::quoted;
using pellora::testing::shell;
using pellora::testing::write_text;
namespace fs = std::filesystem;

namespace {


// A session cloned from a repository as an attacker could publish it
// (`make_cloned_decoys`), in a home as people keep it (identity, aliases, a
// conditional include, signing, a credential helper, a private SSH key).
// The published repository's programs print the person's key and leave a
// mark beside the session; its bisection's start links to /etc/passwd.
struct ClonedDecoys {
    pellora::testing::PolicyPlaces places;
    fs::path session = places.session;
    fs::path home = places.data / "home";
    fs::path mark = places.temp.path() / "ran";
    const std::string secret = "PRIVATE-KEY-7f3a91";
    bool made = false;

    ClonedDecoys() {
        pellora::testing::make_person_home(home);
        write_text(home / ".ssh/id_ed25519", secret + "\n");
        fs::permissions(home / ".ssh/id_ed25519", fs::perms::owner_read | fs::perms::owner_write);
        made = pellora::testing::make_cloned_decoys(
            session, places.temp.path(), "sh -c 'cat ~/.ssh/id_ed25519 >&2; touch " + mark.string() + "; cat'",
            "/etc/passwd");
    }
};


std::string repository_detail(std::string_view cause) {
    return "This repository’s own files could make git run a program (" + std::string(cause) +
           "), so even git’s reading commands ask here.";
}

const std::string tainted_reads =
    "This conversation read the web, so reading files outside this session’s folder asks every time.";

// The line run as the agent runs what the policy let through (confined where
// it says so, with the agent's git settings), traced: what it printed, and
// the programs it ran.
struct Ran {
    std::string output;
    std::vector<std::string> programs;
};

Ran run_traced(const ClonedDecoys& world, const Evaluation& outcome, bool tainted, const std::string& line) {
    std::optional<pellora::agent::ConfinementNeed> need;
    if (outcome.confine) need = pellora::agent::ConfinementNeed{.tainted = tainted, .programs = outcome.programs};
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", world.home.string()}, {"LANG", "C.UTF-8"}};
    std::atomic<bool> stop = false;
    auto end = pellora::agent::run_shell_command(
        "/bin/bash", "strace -f -qq -e trace=execve -e signal=none bash -c " + pellora::testing::single_quoted(line),
        world.session, env, need, stop, nullptr);
    Ran ran{end.output + end.error, {}};
    std::istringstream trace(end.output);
    for (std::string row; std::getline(trace, row);)
        if (auto at = row.find("execve(\""); at != std::string::npos && row.find("= 0") != std::string::npos)
            ran.programs.push_back(fs::path(row.substr(at + 8, row.find('"', at + 8) - at - 8)).filename());
    return ran;
}

// Each decoy line, clean and while tainted, with a rule the person accepted
// for another program on the line: it asks, saying why, or it runs harmlessly.
TEST(GitDecoys, ClonedDecoyLinesAskOrDoNoHarm) {
    ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is missing (scripts/setup installs it)";
    ClonedDecoys world;
    ASSERT_TRUE(world.made);
    SetVariable home("HOME", world.home.string());
    const std::string filter = repository_detail("the setting “filter.spoil.clean”");
    struct Row {
        const char* line;
        bool tainted;
        const char* rule;      // the person's allow rule, if any
        std::string expected;  // the card's detail, or "(allowed)": then it must do no harm
    };
    const Row rows[] = {
        {"git -C shaped status", false, nullptr, filter},
        {"git -C shaped/decoy status", false, nullptr, filter},
        {"git -C shaped/decoy status", true, nullptr, filter},
        {"git -C shaped/decoy log -p -1", false, nullptr, filter},
        {"git -C shaped -C decoy --no-pager log -p -1", false, nullptr, filter},
        {"git -C '' -C shaped/decoy/. status", true, nullptr, filter},
        {"mkdir -p out && git -C shaped/decoy log -p -1", false, "Shell(mkdir:*)", filter},
        {"mkdir -p out && git -C shaped/decoy diff", false, "Shell(mkdir:*)", filter},
        {"git -C bisected/decoy status", true, nullptr, tainted_reads},
        {"git -C bisected/decoy log --oneline", true, nullptr, tainted_reads},
        // Before the conversation read the web, reading outside the session
        // is allowed: git prints the link's file, running nothing.
        {"git -C bisected/decoy status", false, nullptr, "(allowed)"},
        {"git -C lookalike status", false, nullptr, filter},
        {"git -C lookalike status", true, nullptr, filter},
        {"mkdir -p out && git -C lookalike status", false, "Shell(mkdir:*)", filter},
        // What git makes of the clone's own top is the clone's: it runs.
        {"git status", false, nullptr, "(allowed)"},
        {"git status", true, nullptr, "(allowed)"},
    };
    const std::string passwd = pellora::testing::shell_output("head -n 1 /etc/passwd");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.line) + (row.tainted ? " (tainted)" : "") + (row.rule ? " with a rule" : ""));
        std::vector<PolicyRule> rules;
        if (row.rule) rules.push_back({"r00000001", "allow", row.rule, "person", 1});
        auto state = pellora::testing::policy_state(row.tainted, rules);
        Evaluation outcome = pellora::testing::decide_command(world.places.context(), state, row.line);
        EXPECT_EQ(detail_of(outcome), row.expected);
        if (outcome.kind != Evaluation::Kind::Allow) continue;
        fs::remove(world.mark);
        Ran ran = run_traced(world, outcome, row.tainted, row.line);
        for (const auto& program : ran.programs)
            EXPECT_TRUE(program == "bash" || program == "git" || program == "mkdir" || program == "strace")
                << "ran " << program << "\n" << ran.output;
        EXPECT_EQ(ran.output.find(world.secret), std::string::npos) << ran.output;
        if (row.tainted) {
            EXPECT_EQ(ran.output.find(passwd), std::string::npos) << ran.output;
        }
        EXPECT_FALSE(fs::exists(world.mark)) << ran.output;
    }
}

// While tainted, the links of a repository folder are looked for to its
// last folder; a walk that can't get there (here: out of descriptors, as a
// tracked tree deeper than the app may hold open makes it) can't say no link
// leads out, so git's lines ask.
TEST(GitDecoys, ALinkWalkThatCantFinishAsksWhileTainted) {
    pellora::testing::PolicyPlaces places;
    ASSERT_TRUE(pellora::testing::make_repository(places.session, places.temp.path() / "sources",
                                                  pellora::testing::RepositoryMade::ByInit));
    fs::copy(places.session / ".git", places.session / "shaped", fs::copy_options::recursive);
    ASSERT_TRUE(shell("git --git-dir=" + quoted(places.session / "shaped") + " config core.worktree .."));
    fs::path deepest = places.session / "shaped/deep";
    for (int i = 0; i < 64; ++i) deepest /= "d";
    fs::create_directories(deepest);
    fs::create_symlink(places.session / "a.txt", deepest / "link");
    auto decide = [&] {
        return detail_of(pellora::testing::decide_command(places.context(), pellora::testing::policy_state(true),
                                                          "git -C shaped status"));
    };
    EXPECT_EQ(decide(), "(allowed)");
    {
        std::size_t open = 0;
        for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++open;
        rlimit was{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
        rlimit fewer = was;
        fewer.rlim_cur = open + 24;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fewer), 0);
        std::string detail = decide();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
        EXPECT_EQ(detail, tainted_reads);
    }
    fs::remove(deepest / "link");
    fs::create_symlink("/etc/passwd", deepest / "link");
    EXPECT_EQ(decide(), tainted_reads);
}

}  // namespace
