// A rule for a change of folder (cd, pushd) lets through a builtin that runs
// no program: the rest of its line runs as the allowlist alone would have it,
// confined, and is judged where it starts.

#include <atomic>

#include <gtest/gtest.h>

#include "everyday_session.hpp"
#include "platform/processes/landlock_abi.hpp"
#include "policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "tools/command_runner.hpp"

using namespace pellora::sessions;
using pellora::testing::RepositoryMade;
namespace fs = std::filesystem;

namespace {

const PolicyRule cd_rule{"r0000000c", "allow", "Shell(cd:*)", "person", 1};
const PolicyRule pushd_rule{"r0000000d", "allow", "Shell(pushd:*)", "person", 1};
const PolicyRule make_rule{"r0000000a", "allow", "Shell(make:*)", "person", 1};
const PolicyRule mkdir_rule{"r0000000b", "allow", "Shell(mkdir:*)", "person", 1};

struct Places {
    pellora::testing::PolicyPlaces places;
    Places() {
        EXPECT_TRUE(pellora::testing::make_repository(places.session / "site", places.temp.path() / "sources",
                                                      RepositoryMade::ByInit));
        EXPECT_TRUE(pellora::testing::make_repository(places.session / "evil", places.temp.path() / "sources",
                                                      RepositoryMade::ByInit));
        std::ofstream(places.session / "evil/.git/config", std::ios::app) << "[diff]\n\texternal = touch ran\n";
        // A cloned template whose folder y is that repository, with a link
        // up that leads into site: "y/up/.." is y to bash, site to the kernel.
        fs::path y = places.session / "tpl/theme/.cache/y";
        fs::create_directories(y.parent_path());
        fs::copy(places.session / "evil", y, fs::copy_options::recursive);
        fs::create_directories(places.session / "site/docs");
        fs::create_directory_symlink("../../../../site/docs", y / "up");
    }
};

std::string detail_of(const Evaluation& outcome) {
    return outcome.kind == Evaluation::Kind::Ask ? outcome.approval.value("detail", "") : std::string("(allowed)");
}

TEST(FolderChanges, ARuleForCdKeepsTheLineConfinedAndJudgedWhereItStarts) {
    const std::string unknown_folder =
        "It runs after a change of folder the check can’t follow (cd alone, cd -, popd), so what it would read or run "
        "there can’t be judged.";
    const std::string evil_repository =
        "This repository’s own files could make git run a program (the setting “diff.external”), so even git’s "
        "reading commands ask here.";
    const std::string terminal =
        "It names a terminal or console (or a pattern that could match one), which a command opens only with your "
        "approval: it could read what is typed there.";
    struct Row {
        const char* line;
        std::vector<PolicyRule> rules;
        std::optional<std::string> asks;  // none: allowed, confined
    };
    const Row rows[] = {
        {"cd site && git status --short", {cd_rule}, std::nullopt},
        {"cd . && cat README.md", {cd_rule}, std::nullopt},
        {"cd site; ls -l", {cd_rule}, std::nullopt},
        {"cd -P -- site && git log --oneline", {cd_rule}, std::nullopt},
        {"pushd site && git diff", {pushd_rule}, std::nullopt},
        // A program the person's rule covers runs outside the fence, and the
        // rest of the line in it.
        {"make && git status", {make_rule}, std::nullopt},
        // Judged where the line has gone (the session folder too: the
        // change may fail and the line go on).
        {"cd evil && git status", {cd_rule}, evil_repository},
        {"cd evil; cd site; git status", {cd_rule}, evil_repository},
        // Where bash's cd lands: "up/.." is the folder up was named in.
        {"cd tpl/theme/.cache/y/up/.. && git status", {cd_rule}, evil_repository},
        {"cd tpl/theme/.cache/y/up && cd .. && git status", {cd_rule}, evil_repository},
        {"cd tpl/theme/.cache/y/up/../.. && cd y && git status", {cd_rule}, evil_repository},
        {"cd -P tpl/theme/.cache/y/up/.. && git status", {cd_rule}, std::nullopt},
        {"mkdir -p out && cd tpl/theme/.cache/y/up/.. && git status", {cd_rule, mkdir_rule}, evil_repository},
        {"cd /dev/pts && cat 0", {cd_rule}, terminal},
        {"cd - && git status", {cd_rule}, unknown_folder},
        {"cd && ls", {cd_rule}, unknown_folder},
        {"cd site && cd ~ && ls", {cd_rule}, unknown_folder},
        {"cd s* && ls", {cd_rule}, unknown_folder},
    };
    Places at;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        Evaluation outcome =
            pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(false, row.rules), row.line);
        if (row.asks) {
            EXPECT_EQ(detail_of(outcome), *row.asks);
            continue;
        }
        ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << detail_of(outcome);
        EXPECT_TRUE(outcome.confine);
        for (const auto& program : outcome.programs) EXPECT_NE(program, "cd");
    }
    // While tainted the person's shell rules are set aside: the change asks.
    Evaluation tainted = pellora::testing::decide_command(
        at.places.context(), pellora::testing::policy_state(true, {cd_rule}), "cd site && git status --short");
    EXPECT_EQ(tainted.kind, Evaluation::Kind::Ask);
    // Without a rule, the line offers one for the change of folder alone.
    Evaluation asks = pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(false),
                                                       "cd site && git status --short");
    EXPECT_EQ(asks.approval.value("suggestedRule", nlohmann::json()), "Shell(cd:*)");
}

// Under its rule the line runs confined, in the folder it went to, and prints
// what it prints as it is.
TEST(FolderChanges, ALineAfterCdWorksConfined) {
    if (pellora::platform::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    Places at;
    fs::path home = at.places.data / "home";
    pellora::testing::make_person_home(home);
    std::ofstream(at.places.session / "site/notes.md", std::ios::app) << "dirty\n";
    const std::string line = "cd site && git status --short && git log --oneline";
    Evaluation outcome =
        pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(false, {cd_rule}), line);
    ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << detail_of(outcome);
    ASSERT_TRUE(outcome.confine);
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"LANG", "C.UTF-8"}};
    std::atomic<bool> stop = false;
    auto confined = pellora::agent::run_shell_command(
        "/bin/bash", line, at.places.session, env, pellora::agent::ConfinementNeed{.programs = outcome.programs}, stop,
        nullptr);
    auto as_is = pellora::agent::run_shell_command("/bin/bash", line, at.places.session, env, std::nullopt, stop, nullptr);
    EXPECT_EQ(confined.exit_code, 0) << confined.output << confined.error;
    EXPECT_EQ(confined.output, as_is.output);
    EXPECT_NE(confined.output.find(" M notes.md"), std::string::npos) << confined.output;
}

}  // namespace
