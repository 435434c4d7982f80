// A card offers a rule only where that rule answers the card's reason, and
// no rule for an allowlisted command lets it open a terminal or console.


#include <gtest/gtest.h>

#include "everyday_session.hpp"
#include "policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/session_policy_host.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "terminals/terminals_fixture.hpp"
#include "run_as_agent.hpp"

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
std::string runs_program(std::string_view way) {
    return "It would run another program (" + std::string(way) +
           "), which neither the allowlist nor a rule of yours lets a command of the allowlist do.";
}

// Each card's reason and the rule it offers: one that lets through what the
// card asked about, or none where no rule answers the reason.
TEST(RuleOffers, ACardOffersOnlyARuleThatAnswersItsReason) {
    const PolicyRule cd = person_rule("Shell(cd:*)");
    struct Row {
        const char* line;
        std::vector<PolicyRule> rules;
        std::string detail;
        json rule;  // the one offered, or null
        const char* file = nullptr;  // made in the session folder first
        bool confinable = true;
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
        {"make; ls -l /dev/pts", {}, not_allowlisted, "Shell(make:*)"},
        // No rule lets a file's name turn into an option, nor a command of
        // the allowlist run another program.
        {"head -c 5 *", {}, option_file, nullptr, "-n"},
        {"rg --pre=sh foo", {}, runs_program("rg’s --pre"), nullptr},
        {"sort --compress-program=sh a.md", {}, runs_program("sort’s --compress-program"), nullptr},
        {"find . -name '*.md' -exec sh {} ;", {}, runs_program("find’s -exec"), nullptr},
        {"head -c 5 a.md", {}, no_landlock, "Shell(head:*)", nullptr, false},
        // A tool whose words before its sub-command are options: the rule for
        // the tool, as for any command without a sub-command.
        {"npm -v", {}, not_allowlisted, "Shell(npm:*)"},
        {"git -C evil status", {},
         "This repository’s own files could make git run a program (the setting “diff.external”), so even git’s "
         "reading commands ask here.",
         "Shell(git:*)"},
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
        EXPECT_EQ(accepted.kind, Evaluation::Kind::Allow) << accepted.approval.dump();
    }
}

// Every rule a card offers for a command the allowlist knows, accepted, then
// tried with that tool's ways of running another program: each asks, saying
// which program it would run, and offers no rule. A rule for git as a whole
// doesn't reach a sub-command beyond git's own: that asks, offering a rule
// that names it. (No card offers one for find, which runs other commands.)
TEST(RuleOffers, AnOfferedRuleStillRefusesItsToolsWaysOfRunningAProgram) {
    struct Row {
        const char* card;
        const char* rule;
        std::vector<const char*> runs_programs;
        std::vector<std::pair<const char*, const char*>> beyond_git = {};  // the line, the rule its card offers
    };
    const Row rows[] = {
        {"rg --no-config foo", "Shell(rg:*)",
         {"rg --pre=sh foo", "rg --pre sh foo", "rg -z foo", "rg -nz foo", "rg --hostname-bin=sh foo",
          "time rg --pre=sh foo"}},
        {"sort -T . a.md", "Shell(sort:*)", {"sort --compress-program=sh a.md", "sort --compress=sh a.md"}},
        {"diff --sdiff-merge-assist a.md a.md", "Shell(diff:*)", {"diff -l a.md a.md", "diff --paginate a.md a.md"}},
        {"git -C evil status", "Shell(git:*)",
         {"git -c alias.z=!sh z", "git -c core.pager=sh log", "git -c diff.x.textconv=sh log -p",
          "git -c include.path=../x status", "git --config-env=core.pager=PAGER log", "git --exec-path=. status",
          "git config alias.z '!sh'", "git config core.sshCommand sh", "git clone -u sh x y",
          "git clone --template=t x y", "git clone -c core.fsmonitor=sh x y", "git fetch --upload-pack=sh",
          "git push --receive-pack=sh", "git rebase -x sh main", "git bisect run sh", "git submodule foreach sh",
          "git grep -Osh foo", "git help -w log", "git maintenance start"},
         {{"git z", "Shell(git z:*)"}, {"git lfs pull", "Shell(git lfs:*)"}, {"git difftool", "Shell(git difftool:*)"}}},
        {"git push", "Shell(git push:*)", {"git push --receive-pack=sh", "git push --exec=sh origin"}},
        {"git rebase main", "Shell(git rebase:*)", {"git rebase --exec sh main", "git rebase -x sh main"}},
        {"git grep foo", "Shell(git grep:*)", {"git grep -O foo", "git grep --open-files-in-pager=sh foo"}},
        {"git config user.name x", "Shell(git config:*)", {"git config alias.z '!sh'", "git config core.pager sh"}},
    };
    Places at;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.card);
        Evaluation offered =
            pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(false), row.card);
        ASSERT_EQ(offered.approval["suggestedRule"], row.rule) << offered.approval.dump();
        const auto state = pellora::testing::policy_state(false, {person_rule(row.rule)});
        EXPECT_EQ(pellora::testing::decide_command(at.places.context(), state, row.card).kind, Evaluation::Kind::Allow);
        for (const char* line : row.runs_programs) {
            SCOPED_TRACE(line);
            Evaluation tried = pellora::testing::decide_command(at.places.context(), state, line);
            ASSERT_EQ(tried.kind, Evaluation::Kind::Ask);
            EXPECT_TRUE(tried.approval.value("detail", "").starts_with("It would run another program (")) << tried.approval.dump();
            EXPECT_EQ(tried.approval["suggestedRule"], nullptr);
        }
        for (const auto& [line, named] : row.beyond_git) {
            SCOPED_TRACE(line);
            Evaluation tried = pellora::testing::decide_command(at.places.context(), state, line);
            ASSERT_EQ(tried.kind, Evaluation::Kind::Ask);
            EXPECT_EQ(tried.approval["suggestedRule"], named);
        }
    }
    // No card offers one for find; a rule the person wrote for it still
    // refuses its ways of running another program.
    const auto find_rule = pellora::testing::policy_state(false, {person_rule("Shell(find:*)")});
    for (const char* line : {"find . -exec sh {} ;", "find . -execdir sh {} +", "find . -ok sh {} ;", "find . -okdir sh {} ;"}) {
        SCOPED_TRACE(line);
        Evaluation tried = pellora::testing::decide_command(at.places.context(), find_rule, line);
        ASSERT_EQ(tried.kind, Evaluation::Kind::Ask);
        EXPECT_TRUE(tried.approval.value("detail", "").starts_with("It would run another program (find’s -")) << tried.approval.dump();
        EXPECT_EQ(tried.approval["suggestedRule"], nullptr);
    }
}

// A rule for an allowlisted command lets it run unconfined, but never open a
// terminal or console: that asks as it asks without the rule, however the
// command is named or wrapped. Beside a command a rule lets out of the
// fence, the line stays in it, where the kernel keeps terminals shut to
// whatever its commands name, match, walk to or read from a list.
TEST(RuleOffers, NoRuleForAnAllowlistedCommandOpensATerminal) {
    Places at;
    struct Row {
        const char* line;
        const char* rule;
        bool fenced = false;  // runs, in the fence, beside make outside it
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
        {"head -c 20 /proc/self/root/dev/pts/0", "Shell(head:*)"},
        {"make; head -c 20 /dev/pts/0", "Shell(head:*)"},
        {"make; tree --fromfile /dev/pts/0", "Shell(tree:*)", true},
        {"make; ls -l /dev/pts", "Shell(ls:*)", true},
        {"make; head -c 20 *", "Shell(head:*)", true},
        {"make; head -c 20 */0", "Shell(head:*)", true},
        {"make; head -c 20 ./to-t*", "Shell(head:*)", true},
        {"make; grep -R hi .", "Shell(grep:*)", true},
        {"make; wc --files0-from=names", "Shell(wc:*)", true},
    };
    fs::create_symlink("/dev/pts/0", at.places.session / "to-terminal");
    fs::create_symlink("/dev/pts", at.places.session / "terminals");
    pellora::testing::write_text(at.places.session / "names", std::string("/dev/pts/0\0", 11));
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.line) + " with " + row.rule);
        std::vector<PolicyRule> rules = {person_rule(row.rule), person_rule("Shell(make:*)"), person_rule("Shell(cd:*)")};
        Evaluation outcome =
            pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(false, rules), row.line);
        if (!row.fenced) {
            EXPECT_EQ(outcome.kind, Evaluation::Kind::Ask);
            EXPECT_EQ(outcome.approval["suggestedRule"], nullptr);
            continue;
        }
        ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << pellora::testing::detail_of(outcome);
        EXPECT_TRUE(outcome.confine);
        ASSERT_EQ(outcome.outside.size(), 1u);
        EXPECT_EQ(outcome.outside.front().words, std::vector<std::string>{"make"});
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

// The way past the cards the person met: a rule accepted from one card, then
// a line that reads their shell tab's terminal. It asks, as it asks with no
// rule at all; the cards whose reason is a change of folder or a file named
// like an option offer none; and beside a command the person's rule lets
// out of the fence, a line that would open the terminal runs fenced, where
// it can't: what the person types still reaches their shell.
TEST(RuleOffers, ThePersonsShellTabStaysTheirsWhateverRuleTheyAccepted) {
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
    int typed = 0;
    // A line typed into the tab, which reaches the person's shell.
    auto typed_line_arrives = [&] {
        const fs::path said = tab.world.dir.path() / ("typed-" + std::to_string(++typed) + ".txt");
        tab.type("echo kept in the tab > " + said.string() + "\r");
        return pellora::testing::wait_until([&] { return pellora::testing::read_file(said) == "kept in the tab\n"; }, 10s);
    };

    // A change of folder, allowed from now on.
    ASSERT_EQ(decide("c1", "cd work && ls").approval["suggestedRule"], "Shell(cd:*)");
    ASSERT_TRUE(answer("c1", "allow_always"));
    // After one the check can't follow, the card's reason is that change: no
    // rule for head answers it; nor does one answer a file named like one of
    // its options, which the pattern would hand it.
    for (const auto& [line, detail] : {std::pair{std::string("cd ~ && head -c 5 /etc/hostname"), unknown_folder},
                                       std::pair{std::string("head -c 5 *"), option_file}}) {
        SCOPED_TRACE(line);
        const std::string id = "offer-" + std::to_string(++typed);
        PolicyVerdict asked = decide(id, line);
        ASSERT_EQ(asked.kind, PolicyVerdict::Kind::Ask);
        EXPECT_EQ(asked.approval["detail"], detail);
        EXPECT_EQ(asked.approval["suggestedRule"], nullptr);
        auto refused = answer(id, "allow_always");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "This card doesn’t offer “from now on”.");
        ASSERT_TRUE(answer(id, "deny"));
    }

    // Reading the tab's terminal asks, directly or after a change of folder,
    // and no card offers a rule for it.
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
    EXPECT_TRUE(typed_line_arrives());

    // A link to the tab's terminal, as a cloned repository may carry one.
    // Beside a command the person's rule lets out of the fence, the pattern
    // that matches the link and the walk that follows it run fenced: the
    // kernel keeps the terminal shut, and the person's shell gets what they
    // type.
    PolicyVerdict build = decide("c7", "make");
    ASSERT_EQ(build.approval["suggestedRule"], "Shell(make:*)");
    ASSERT_TRUE(answer("c7", "allow_always"));
    fs::remove(session / "-v");
    fs::create_symlink(tab.terminal, session / "notes");
    for (const std::string line : {"make; head -c 5 *", "make; grep -R hello ."}) {
        SCOPED_TRACE(line);
        PolicyVerdict beside = decide("beside-" + std::to_string(++call), line);
        ASSERT_EQ(beside.kind, PolicyVerdict::Kind::Allow);
        auto end = pellora::testing::run_as_the_agent(session, session, pellora::testing::evaluation_of(beside), false, line);
        EXPECT_EQ(end.error, "");
        EXPECT_NE(end.output.find("hello"), std::string::npos) << end.output;
        EXPECT_TRUE(typed_line_arrives());
        EXPECT_EQ(end.output.find("kept in the tab"), std::string::npos) << end.output;
    }
    // Alone the walk runs confined, where the kernel keeps terminals shut.
    PolicyVerdict walk = decide("c8", "grep -R hello .");
    ASSERT_EQ(walk.kind, PolicyVerdict::Kind::Allow);
    EXPECT_TRUE(walk.confine);
}

}  // namespace
