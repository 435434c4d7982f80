// A card offers a rule only where that rule answers the card's reason, and
// no rule for an allowlisted command lets it open a terminal or console.

#include <atomic>
#include <regex>

#include <gtest/gtest.h>

#include "everyday_session.hpp"
#include "policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/session_policy_host.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "terminals/terminals_fixture.hpp"
#include "tools/command_runner.hpp"

using namespace pellora::sessions;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

PolicyRule person_rule(std::string pattern) { return {"r00000001", "allow", std::move(pattern), "person", 1}; }

struct Places {
    pellora::testing::PolicyPlaces places;
    Places() {
        pellora::testing::write_text(places.session / "a.md", "a\n");
        EXPECT_TRUE(pellora::testing::make_repository(places.session / "evil", places.temp.path() / "sources",
                                                      pellora::testing::RepositoryMade::ByInit));
        std::ofstream(places.session / "evil/.git/config", std::ios::app) << "[diff]\n\texternal = touch ran\n";
    }
};

const std::string terminal =
    "It names a terminal or console (or a pattern that could match one), which a command opens only with your "
    "approval: it could read what is typed there.";
const std::string unknown_folder =
    "It runs after a change of folder the check can’t follow (cd alone, cd -, popd), so what it would read or run "
    "there can’t be judged.";
const std::string not_allowlisted = "It isn’t in the allowlist.";
const std::string option_file =
    "A file in this session’s folder is named like an option (it begins with “-”), and the pattern would hand it to "
    "the command as one.";
const std::string no_landlock =
    "This system’s kernel can’t confine commands (it has no Landlock), so even the allowlist’s commands ask.";

// Each card's reason and the rule it offers: one that lets through what the
// card asked about, or none where no rule answers the reason.
TEST(RuleOffers, ACardOffersOnlyARuleThatAnswersItsReason) {
    const PolicyRule cd = person_rule("Shell(cd:*)");
    const PolicyRule make = person_rule("Shell(make:*)");
    struct Row {
        const char* line;
        std::vector<PolicyRule> rules;
        std::string detail;
        json rule;  // the one offered, or null
        const char* file = nullptr;  // made in the session folder first
        bool confinable = true;
        // Once accepted, the rule lets the line through; else the line goes
        // on to ask about its other commands (a row below).
        bool passes = true;
    };
    const Row rows[] = {
        // The folder change is the reason: a rule for the command after it
        // would let that command run unconfined after any change of folder.
        {"cd ~ && head -c 5 /etc/hostname", {cd}, unknown_folder, nullptr},
        {"cd && ls", {cd}, unknown_folder, nullptr},
        {"cd - ; git status", {cd}, unknown_folder, nullptr},
        {"cat /dev/tty", {}, terminal, nullptr},
        {"head -c 20 /dev/pts/0", {}, terminal, nullptr},
        {"echo $(ls)", {}, "It runs a command inside another, which the allowlist can’t check.", nullptr},
        // What the rule answers.
        {"rm -rf x", {}, not_allowlisted, "Shell(rm:*)"},
        {"make; ls -l /dev/pts", {}, not_allowlisted, "Shell(make:*)", nullptr, true, false},
        {"head -c 5 *", {}, option_file, "Shell(head:*)", "-n"},
        {"head -c 5 a.md", {}, no_landlock, "Shell(head:*)", nullptr, false},
        // A tool whose words before its sub-command are options: the rule for
        // the tool, as for any command without a sub-command.
        {"npm -v", {}, not_allowlisted, "Shell(npm:*)"},
        {"git -C evil status", {},
         "This repository’s own files could make git run a program (the setting “diff.external”), so even git’s "
         "reading commands ask here.",
         "Shell(git:*)"},
        // Beside a command the person's rule lets through, the line runs
        // unconfined: a rule for a terminal's lister wouldn't let it through.
        {"make; ls -l /dev/pts", {make},
         "make runs by your rule, not by the allowlist, so the line runs unconfined; the allowlist lets ls through only "
         "where the line runs confined, as it names a terminal or console.",
         nullptr},
        {"make; echo $HOME", {make},
         "make runs by your rule, not by the allowlist, so the line runs unconfined; the allowlist lets echo through "
         "only where the line runs confined, as bash fills in $HOME or $PWD from the command’s own environment.",
         "Shell(echo:*)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.line) + (row.rules.empty() ? "" : " with " + row.rules.front().pattern));
        Places at;
        if (row.file) pellora::testing::write_text(at.places.session / row.file, "x\n");
        auto context = at.places.context();
        context.commands_confinable = row.confinable;
        Evaluation outcome = pellora::testing::decide_command(context, pellora::testing::policy_state(false, row.rules),
                                                              row.line);
        ASSERT_EQ(outcome.kind, Evaluation::Kind::Ask);
        EXPECT_EQ(outcome.approval["detail"], row.detail);
        EXPECT_EQ(outcome.approval["suggestedRule"], row.rule);
        EXPECT_EQ(outcome.approval["offerAlways"], row.rule.is_string());
        if (!row.rule.is_string()) continue;
        auto rules = row.rules;
        rules.push_back(person_rule(row.rule.get<std::string>()));
        Evaluation accepted = pellora::testing::decide_command(context, pellora::testing::policy_state(false, rules), row.line);
        if (row.passes) {
            EXPECT_EQ(accepted.kind, Evaluation::Kind::Allow) << accepted.approval.dump();
        } else {
            EXPECT_NE(accepted.approval.value("title", ""), outcome.approval["title"]);
        }
    }
}

// A rule for an allowlisted command lets it run unconfined, but never open a
// terminal or console: that asks as it asks without the rule, however the
// command is named or wrapped.
TEST(RuleOffers, NoRuleForAnAllowlistedCommandOpensATerminal) {
    Places at;
    struct Row {
        const char* line;
        const char* rule;
    };
    const Row rows[] = {
        {"head -c 20 /dev/pts/0", "Shell(head:*)"},
        {"cat /dev/tty", "Shell(cat:*)"},
        {"time head -c 20 /dev/pts/0", "Shell(time head:*)"},
        {"grep -f /dev/tty x", "Shell(grep:*)"},
        {"sort /dev/console", "Shell(sort:*)"},
        {"tail -f /dev/ptmx", "Shell(tail:*)"},
        {"head -c 20 < /dev/tty", "Shell(head:*)"},
        // Where a change of folder leads can't be known, nor where a path
        // from there leads (from the home, ../dev, then pts/0).
        {"cd ~ && cd ../dev && head -c 20 pts/0", "Shell(head:*)"},
        // A lister runs confined, where it opens none; its rule doesn't lift
        // that (tree --fromfile reads the names a file lists).
        {"make; tree --fromfile /dev/pts/0", "Shell(tree:*)"},
        {"make; ls -l /dev/pts", "Shell(ls:*)"},
        {"head -c 20 /proc/self/root/dev/pts/0", "Shell(head:*)"},
        // Beside a command a rule lets through, the line runs unconfined:
        // what a pattern expands to may be a link to one (a cloned
        // repository can carry such links) or pass through a link to their
        // folder, a walk may follow such a link, and a list of names may
        // name one.
        {"make; head -c 20 *", "Shell(head:*)"},
        {"make; head -c 20 */0", "Shell(head:*)"},
        {"make; head -c 20 ./to-t*", "Shell(head:*)"},
        {"make; grep -R hi .", "Shell(grep:*)"},
        {"make; grep -R hi .", "Shell(cat:*)"},
        {"make; wc --files0-from=names", "Shell(wc:*)"},
        {"make; wc --files0-from=names", "Shell(cat:*)"},
    };
    fs::create_symlink("/dev/pts/0", at.places.session / "to-terminal");
    fs::create_symlink("/dev/pts", at.places.session / "terminals");
    pellora::testing::write_text(at.places.session / "names", std::string("/dev/pts/0\0", 11));
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.line) + " with " + row.rule);
        std::vector<PolicyRule> rules = {person_rule(row.rule), person_rule("Shell(make:*)"), person_rule("Shell(cd:*)")};
        Evaluation outcome =
            pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(false, rules), row.line);
        EXPECT_EQ(outcome.kind, Evaluation::Kind::Ask);
        EXPECT_EQ(outcome.approval["suggestedRule"], nullptr);
    }
    // Alone, the lister runs confined with its rule as without it.
    Evaluation listed = pellora::testing::decide_command(
        at.places.context(), pellora::testing::policy_state(false, {person_rule("Shell(ls:*)")}), "ls -l /dev/pts");
    ASSERT_EQ(listed.kind, Evaluation::Kind::Allow);
    EXPECT_TRUE(listed.confine);
    // A rule for a program outside the allowlist lets it do what it does.
    EXPECT_EQ(pellora::testing::decide_command(at.places.context(),
                                               pellora::testing::policy_state(false, {person_rule("Shell(dd:*)")}),
                                               "dd if=/dev/tty count=1")
                  .kind,
              Evaluation::Kind::Allow);
}

// The person's own shell tab, started as the app starts one, and the
// terminal it reads what they type from.
struct ShellTab {
    pellora::testing::TerminalWorld world;
    std::string id;
    std::string terminal;

    ShellTab() {
        auto started = agent_start_body(*world.rt, world.session->id, *decode_start_agent({{"kind", "terminal"}}));
        EXPECT_TRUE(started) << started.error().message;
        if (!started) return;
        id = (*started)["id"];
        const fs::path said = world.dir.path() / "tty.txt";
        type("tty > " + said.string() + "\r");
        EXPECT_TRUE(pellora::testing::wait_until(
            [&] { return pellora::testing::read_file(said).ends_with("\n"); }, 10s));
        terminal = pellora::testing::read_file(said);
        if (!terminal.empty()) terminal.pop_back();
    }
    ~ShellTab() {
        if (auto live = lookup_running_agent(*world.session, id)) {
            (*live)->stop.store(true);
            pellora::testing::wait_until([&] { return (*live)->family_stopped.load(); }, 8s);
        }
    }
    void type(const std::string& keys) { EXPECT_TRUE(agent_write_body(*world.rt, world.session->id, id, keys)); }
};

// What a line opens, run as the agent runs a line the person's rule let
// through (unconfined, in the session folder), traced: every path it opened.
std::vector<std::string> opened_by(const std::string& line, const fs::path& session) {
    const std::string traced = "exec 3>&2 >/dev/null 2>&1; exec strace -f -qq -e signal=none -e trace=open,openat "
                               "-o /dev/fd/3 bash -c " + pellora::testing::single_quoted(line);
    std::string calls;
    std::atomic<bool> stop = false;
    auto end = pellora::agent::run_shell_command("/bin/bash", traced, session, {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}},
                                                 std::nullopt, stop, [&](std::string_view chunk) { calls.append(chunk); });
    EXPECT_EQ(end.error, "");
    static const std::regex opened(R"re(open(?:at)?\((?:AT_FDCWD, )?"([^"]*)".*= \d+)re");
    std::vector<std::string> paths;
    for (auto it = std::sregex_iterator(calls.begin(), calls.end(), opened); it != std::sregex_iterator(); ++it)
        paths.push_back((*it)[1]);
    return paths;
}

// The way past the cards the person met: a rule accepted from one card, then
// a line that reads their shell tab's terminal. It asks, as it asks with no
// rule at all; the card whose reason is a change of folder offers none; and
// the line the accepted rule was for runs as the person allowed it.
TEST(RuleOffers, ThePersonsShellTabStaysTheirsWhateverRuleTheyAccepted) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_FAIL() << "strace is missing (scripts/setup installs it)";
    ShellTab tab;
    ASSERT_TRUE(tab.terminal.starts_with("/dev/pts/")) << tab.terminal;
    const fs::path session = tab.world.session->folder;
    for (const char* name : {"-v", "a.md", "b.md"}) pellora::testing::write_text(session / name, "hello there\n");

    auto host = make_session_policy_host(tab.world.session);
    const PolicyContext context = policy_context_for(*tab.world.session, "a1b2c3", 1);
    auto decide = [&](const std::string& call, const std::string& line) {
        return host->decide(context, read_decide({{"callId", call}, {"tool", "bash"}, {"args", {{"command", line}}}}));
    };
    auto answer = [&](const std::string& call, const char* with) {
        return host->panel_op(context, {{"op", "approval_answer"}, {"callId", call}, {"answer", with}});
    };

    // A change of folder, allowed from now on.
    ASSERT_EQ(decide("c1", "cd work && ls").approval["suggestedRule"], "Shell(cd:*)");
    ASSERT_TRUE(answer("c1", "allow_always"));
    // After one the check can't follow, the card's reason is that change: no
    // rule for head answers it.
    PolicyVerdict after_home = decide("c2", "cd ~ && head -c 5 /etc/hostname");
    ASSERT_EQ(after_home.kind, PolicyVerdict::Kind::Ask);
    EXPECT_EQ(after_home.approval["detail"], unknown_folder);
    EXPECT_EQ(after_home.approval["suggestedRule"], nullptr);
    auto refused = answer("c2", "allow_always");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "This card doesn’t offer “from now on”.");
    ASSERT_TRUE(answer("c2", "deny"));
    // A card whose reason a rule for head answers: a file named like one of
    // its options, which the pattern hands it.
    PolicyVerdict option = decide("c3", "head -c 5 *");
    ASSERT_EQ(option.kind, PolicyVerdict::Kind::Ask);
    EXPECT_EQ(option.approval["detail"], option_file);
    ASSERT_EQ(option.approval["suggestedRule"], "Shell(head:*)");
    ASSERT_TRUE(answer("c3", "allow_always"));

    // With both rules, reading the tab's terminal asks, directly or after a
    // change of folder, and no card offers a rule for it.
    int call = 0;
    for (const std::string& line : {"head -c 20 " + tab.terminal, "cd /dev && head -c 20 " + tab.terminal.substr(5),
                                    "cd ~ && head -c 20 " + tab.terminal}) {
        SCOPED_TRACE(line);
        const std::string id = "read-" + std::to_string(++call);
        PolicyVerdict read = decide(id, line);
        ASSERT_EQ(read.kind, PolicyVerdict::Kind::Ask);
        EXPECT_EQ(read.approval["suggestedRule"], nullptr);
        ASSERT_TRUE(answer(id, "deny"));
    }
    EXPECT_EQ(decide("c5", "head -c 20 " + tab.terminal).approval["detail"], terminal);

    // What the person types reaches their shell.
    const fs::path typed = tab.world.dir.path() / "typed.txt";
    tab.type("echo kept in the tab > " + typed.string() + "\r");
    EXPECT_TRUE(pellora::testing::wait_until(
        [&] { return pellora::testing::read_file(typed) == "kept in the tab\n"; }, 10s));

    // The line the rule was accepted for runs now, unconfined as the person
    // allowed it, and opens the session's files and no terminal.
    PolicyVerdict allowed = decide("c6", "head -c 5 *");
    ASSERT_EQ(allowed.kind, PolicyVerdict::Kind::Allow);
    EXPECT_FALSE(allowed.confine);
    auto opened = opened_by("head -c 5 *", session);
    for (const char* name : {"a.md", "b.md"})
        EXPECT_NE(std::find(opened.begin(), opened.end(), name), opened.end()) << name;
    for (const auto& path : opened) EXPECT_FALSE(path.starts_with("/dev/pts") || path.starts_with("/dev/tty")) << path;

    // A link to the tab's terminal, as a cloned repository may carry one.
    // Beside a command the person's rule lets through, the line runs
    // unconfined: the pattern that matches the link and the walk that
    // follows it ask, with every rule they were given.
    PolicyVerdict build = decide("c7", "make");
    ASSERT_EQ(build.approval["suggestedRule"], "Shell(make:*)");
    ASSERT_TRUE(answer("c7", "allow_always"));
    fs::create_symlink(tab.terminal, session / "notes");
    for (const std::string line : {"make; head -c 5 *", "make; grep -R hello ."}) {
        SCOPED_TRACE(line);
        const std::string id = "beside-" + std::to_string(++call);
        PolicyVerdict read = decide(id, line);
        ASSERT_EQ(read.kind, PolicyVerdict::Kind::Ask);
        ASSERT_TRUE(answer(id, "deny"));
    }
    // Alone the walk runs confined, where the kernel keeps terminals shut.
    PolicyVerdict walk = decide("c8", "grep -R hello .");
    ASSERT_EQ(walk.kind, PolicyVerdict::Kind::Allow);
    EXPECT_TRUE(walk.confine);
}

}  // namespace
