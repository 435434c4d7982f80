// A line with a command a person's rule lets through runs in the kernel's
// fence, and the fence's keeper runs that command outside it: only for the
// line's own shell, once, with the words the rule was judged for. Everyday
// lines with such commands print what they print unfenced and end as they
// end there.
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "policy/everyday_session.hpp"
#include "platform/processes/landlock_abi.hpp"
#include "policy/policy_fixture.hpp"
#include "policy/run_as_agent.hpp"
#include "tools/command_runner.hpp"
#include "tools/fence_gate.hpp"
#include "tools/fenced_line.hpp"

namespace pellora::agent {
namespace {

namespace fs = std::filesystem;
using pellora::testing::write_text;

OutsideCommand outside(std::size_t at, std::vector<std::string> words, std::vector<bool> patterns = {},
                       bool allowlisted = false) {
    patterns.resize(words.size(), false);
    return {at, std::move(words), std::move(patterns), allowlisted};
}

TEST(FencedLines, TheKeeperTakesOnlyTheWordsTheRuleWasJudgedFor) {
    struct Row {
        OutsideCommand vouched;
        std::vector<std::string> handed;
        bool runs;
    };
    const Row rows[] = {
        {outside(0, {"mkdir", "-p", "out"}), {"mkdir", "-p", "out"}, true},
        {outside(0, {"mkdir", "-p", "out"}), {"mkdir", "-p", "elsewhere"}, false},
        {outside(0, {"mkdir", "-p", "out"}), {"mkdir", "-p", "out", "more"}, false},
        // A pattern: as written where nothing matched, else the names it matches.
        {outside(0, {"cp", "*.md", "out/"}, {false, true, false}), {"cp", "*.md", "out/"}, true},
        {outside(0, {"cp", "*.md", "out/"}, {false, true, false}), {"cp", "a.md", "b.md", "out/"}, true},
        {outside(0, {"cp", "*.md", "out/"}, {false, true, false}), {"cp", "a.md", "notes.txt", "out/"}, false},
        {outside(0, {"cp", "*/x", "out/"}, {false, true, false}), {"cp", "a/x", "b/x", "out/"}, true},
        // Never a name that reads as an option, "." or "..", nor one "*"
        // reaches past a "/" or a leading ".".
        {outside(0, {"rg", "-n", "x", "*"}, {false, false, false, true}), {"rg", "-n", "x", "--pre=sh", "a.md"}, false},
        {outside(0, {"cp", ".*", "out/"}, {false, true, false}), {"cp", "..", "out/"}, false},
        {outside(0, {"cp", "*", "out/"}, {false, true, false}), {"cp", "a/b", "out/"}, false},
        {outside(0, {"cp", "*", "out/"}, {false, true, false}), {"cp", ".env", "out/"}, false},
        // Two patterns side by side, each its own names.
        {outside(0, {"cp", "*.md", "*.txt", "out/"}, {false, true, true, false}), {"cp", "a.md", "b.txt", "c.txt", "out/"}, true},
    };
    for (const auto& row : rows) {
        std::string handed;
        for (const auto& word : row.handed) handed += word + " ";
        SCOPED_TRACE(handed);
        EXPECT_EQ(words_as_vouched(row.vouched, row.handed), row.runs);
    }

    // The pass goes before the command's first word, wherever it stands.
    const std::string line = "time make -s && 'npm' test | cat";
    EXPECT_EQ(line_with_passes(line, {outside(5, {"make", "-s"}), outside(16, {"npm", "test"})}, "/x/pass"),
              "time '/x/pass' 0 make -s && '/x/pass' 1 'npm' test | cat");

    // The environment of a command let out: the agent's own, with what the
    // line changed of the fenced shell's (the token never was in that).
    const std::map<std::string, std::string> unconfined = {{"PATH", "/usr/bin"}, {"PELLORA_AGENT_TOKEN", "t"}, {"LANG", "C"}};
    const std::map<std::string, std::string> fenced = {{"PATH", "/usr/bin"}, {"LANG", "C"}};
    const std::map<std::string, std::string> handed = {{"PATH", "/usr/bin"}, {"NODE_ENV", "production"}};
    EXPECT_EQ(outside_environment(unconfined, fenced, handed),
              (std::map<std::string, std::string>{{"NODE_ENV", "production"}, {"PATH", "/usr/bin"}, {"PELLORA_AGENT_TOKEN", "t"}}));
}

// What reaches the keeper from a fenced line: it runs a command outside only
// for the shell, once per command, with its words, and keeps terminals shut
// to a command of the allowlist.
// The processes this one still has as children, by name.
std::string children_left() {
    std::string names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid; children >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            names += line + "; ";
        }
    }
    return names;
}

TEST(FencedLines, OnlyTheLinesShellLetsACommandOutOnceAndAsJudged) {
    if (platform::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    auto pass = fence_pass_program();
    ASSERT_TRUE(pass) << "pellora-fence-pass isn't beside the tests";
    pellora::testing::PolicyPlaces places;
    const fs::path at = places.session;
    int master = -1, slave = -1;
    char terminal[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, terminal, nullptr, nullptr), 0);
    fs::create_symlink(terminal, at / "tty");
    write_text(at / "a.md", "hello\n");
    const std::string p = pellora::testing::single_quoted(pass->string());
    struct Row {
        const char* name;
        std::string line;
        std::vector<OutsideCommand> commands;
        std::vector<std::string> programs;
        std::vector<const char*> made;  // files made outside the fence
        const char* says = nullptr;     // in the output
    };
    // Placed past the line's end, a command gets no pass: the line names it.
    const std::size_t none = 10000;
    const Row rows[] = {
        {"let out", "touch out-1", {outside(0, {"touch", "out-1"})}, {}, {"out-1"}},
        {"other words", "touch out-2", {outside(0, {"touch", "out-1"})}, {}, {}, "bash made other words of it"},
        {"twice", "touch out-3; " + p + " 0 touch out-3b", {outside(0, {"touch", "out-3"})}, {}, {"out-3"},
         "keeper of this line’s fence didn’t run the command"},
        // A program a fenced command ran, not the shell, asks for one.
        {"from a grandchild", "sh -c '" + pass->string() + " 0 touch out-4; true'; true",
         {outside(none, {"touch", "out-4"})}, {"sh"}, {}, "keeper of this line’s fence didn’t run the command"},
        {"a terminal", "head -c 5 tty", {outside(0, {"head", "-c", "5", "tty"}, {}, true)}, {},
         {}, "leads to a terminal or console"},
        // Its run waits from the line's start, and ends with the line.
        {"never reached", "false && touch out-5", {outside(0, {"touch", "out-5"})}, {}, {}},
    };
    const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", at.string()}, {"LANG", "C.UTF-8"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConfinementNeed need{.programs = row.programs};
        need.outside = row.commands;
        std::atomic<bool> stop = false;
        auto end = run_shell_command("/bin/bash", row.line, at, env, need, stop, nullptr);
        EXPECT_EQ(end.error, "");
        for (const char* made : row.made) EXPECT_TRUE(fs::exists(at / made)) << made << ": " << end.output;
        for (const char* kept : {"out-2", "out-3b", "out-4", "out-5"}) EXPECT_FALSE(fs::exists(at / kept)) << kept;
        EXPECT_EQ(children_left(), "") << "the line's runs outlived it";
        if (row.says) {
            EXPECT_NE(end.output.find(row.says), std::string::npos) << end.output;
        }
    }
    ::close(master);
    ::close(slave);
}

// Twin sessions: each line the policy lets through beside a rule of the
// person's, run as the agent runs it in one and as it is in the other,
// prints the same and ends the same.
TEST(FencedLines, EverydayRuledLinesPrintAndEndAsTheyDoUnfenced) {
    if (platform::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    using pellora::sessions::PolicyRule;
    auto rule = [](const char* pattern) { return PolicyRule{"r0000000a", "allow", pattern, "person", 1}; };
    struct Row {
        const char* line;
        std::vector<PolicyRule> rules;
    };
    const Row rows[] = {
        {"mkdir -p out/a out/b && ls out && echo made", {rule("Shell(mkdir:*)")}},
        {"mkdir -p out && cp *.md out/ && ls out | wc -l", {rule("Shell(mkdir:*)"), rule("Shell(cp:*)")}},
        {"mv notes.md moved.md && cat moved.md", {rule("Shell(mv:*)")}},
        {"ln -s a.md link.md && cat link.md && head -n 1 link.md", {rule("Shell(ln:*)")}},
        {"tar cf kit.tar a.md && tar tf kit.tar", {rule("Shell(tar:*)")}},
        {"touch new.txt && ls new.txt && wc -c new.txt", {rule("Shell(touch:*)")}},
        {"cd site && git status --short && git log --format=%s -n 1", {rule("Shell(cd:*)")}},
        {"cd site && make -s hello && git status --short", {rule("Shell(cd:*)"), rule("Shell(make:*)")}},
        {"export GREETING=hello && printenv GREETING", {rule("Shell(export:*)"), rule("Shell(printenv:*)")}},
        {"umask 077 && mkdir -p private && stat -c %a private", {rule("Shell(umask:*)"), rule("Shell(mkdir:*)")}},
        // What fails fails as it does unfenced.
        {"mkdir out && mkdir out; echo after", {rule("Shell(mkdir:*)")}},
        {"mkdir -p out && ls missing", {rule("Shell(mkdir:*)")}},
        {"mkdir --bogus", {rule("Shell(mkdir:*)")}},
        {"make -s fails; echo done", {rule("Shell(make:*)")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        pellora::testing::TempDir temp;
        fs::path twins[2];
        for (int i = 0; i < 2; ++i) {
            twins[i] = fs::canonical(temp.path()) / (i ? "b" : "a") / "session";
            ASSERT_TRUE(pellora::testing::make_repository(twins[i] / "site", temp.path() / ("sources" + std::to_string(i)),
                                                          pellora::testing::RepositoryMade::ByInit));
            write_text(twins[i] / "a.md", "alpha\n");
            write_text(twins[i] / "notes.md", "notes\n");
            write_text(twins[i] / "site/Makefile", "hello:\n\t@echo hello from make\nfails:\n\t@exit 3\n");
            write_text(twins[i] / "Makefile", "fails:\n\t@echo failing; exit 3\n");
        }
        pellora::testing::PolicyPlaces places;
        auto context = places.context();
        context.session_dir = twins[0];
        auto outcome = pellora::testing::decide_command(context, pellora::testing::policy_state(false, row.rules), row.line);
        ASSERT_EQ(outcome.kind, pellora::sessions::Evaluation::Kind::Allow) << pellora::testing::detail_of(outcome);
        ASSERT_TRUE(outcome.confine);
        auto fenced = pellora::testing::run_as_the_agent(twins[0], twins[0], outcome, false, row.line);
        auto as_is = pellora::testing::run_as_the_agent(twins[1], twins[1], pellora::sessions::Evaluation::allow(), false, row.line);
        EXPECT_EQ(fenced.error, "");
        EXPECT_EQ(fenced.exit_code, as_is.exit_code) << fenced.output;
        EXPECT_EQ(fenced.output, as_is.output);
    }
}

}  // namespace
}  // namespace pellora::agent
