// What a person meets in the first minutes runs without a card, and the
// forms close to it that could do harm still ask.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "everyday_session.hpp"
#include "platform/processes/landlock_abi.hpp"
#include "policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "tools/command_runner.hpp"

using namespace pellora::sessions;
using pellora::testing::RepositoryMade;
using pellora::testing::write_text;
namespace fs = std::filesystem;

namespace {

using pellora::testing::decide_command;

PolicyFile state_of(bool tainted, std::vector<PolicyRule> rules = {}) {
    return pellora::testing::policy_state(tainted, std::move(rules));
}

std::string detail_of(const Evaluation& outcome) {
    return outcome.kind == Evaluation::Kind::Ask ? outcome.approval.value("detail", "") : std::string("(allowed)");
}

std::vector<std::pair<std::string, bool>> everyday_lines() {
    std::ifstream in(fs::path(PELLORA_SOURCE_DIR) / "tests/sessions/policy/allowlist_everyday.txt");
    std::vector<std::pair<std::string, bool>> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        bool clean_only = line.starts_with("clean: ");
        lines.emplace_back(clean_only ? line.substr(7) : line, clean_only);
    }
    return lines;
}

TEST(EverydayLines, RunWithoutACardInRepositoriesMadeByInitAndClone) {
    auto lines = everyday_lines();
    ASSERT_FALSE(lines.empty());
    for (RepositoryMade made : {RepositoryMade::ByInit, RepositoryMade::ByClone}) {
        SCOPED_TRACE(made == RepositoryMade::ByInit ? "git init" : "git clone");
        pellora::testing::PolicyPlaces places;
        ASSERT_TRUE(make_everyday_session(places.session, places.temp.path() / "sources", made));
        for (const auto& [line, clean_only] : lines) {
            for (bool tainted : {false, true}) {
                if (tainted && clean_only) continue;
                SCOPED_TRACE(line + (tainted ? " (tainted)" : ""));
                Evaluation outcome = decide_command(places.context(), state_of(tainted), line);
                EXPECT_EQ(outcome.kind, Evaluation::Kind::Allow) << detail_of(outcome);
            }
        }
    }
}

// The lines of a command's output in order: rg prints files as its threads
// finish them.
std::vector<std::string> sorted_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each everyday line that runs confined works there: under the agent's real
// confinement, clean or tainted as it would run, it ends as it ends run as it
// is (well, but for what a fresh clone lacks) and prints the same.
TEST(EverydayLines, WorkUnderTheRealConfinement) {
    if (pellora::platform::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    auto lines = everyday_lines();
    {
        pellora::testing::PolicyPlaces places;
        ASSERT_TRUE(make_everyday_session(places.session, places.temp.path() / "sources", RepositoryMade::ByClone));
        fs::create_directories(places.data / "home");
        const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                        {"HOME", (places.data / "home").string()},
                                                        {"LANG", "C.UTF-8"},
                                                        {"PELLORA_AGENT_ID", "a1b2c3"}};
        std::atomic<bool> stop = false;
        for (const auto& [line, clean_only] : lines) {
            for (bool tainted : {false, true}) {
                if (tainted && clean_only) continue;
                SCOPED_TRACE(line + (tainted ? " (tainted)" : ""));
                Evaluation outcome = decide_command(places.context(), state_of(tainted), line);
                ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << detail_of(outcome);
                if (!outcome.confine) continue;  // beside the in-session command, which needs the app
                pellora::agent::ConfinementNeed need{tainted};
                need.programs = outcome.programs;
                auto confined = pellora::agent::run_shell_command("/bin/bash", line, places.session, env, need, stop, nullptr);
                auto as_is = pellora::agent::run_shell_command("/bin/bash", line, places.session, env, std::nullopt, stop,
                                                               nullptr);
                EXPECT_EQ(confined.exit_code, as_is.exit_code) << confined.output << confined.error;
                EXPECT_EQ(sorted_lines(confined.output), sorted_lines(as_is.output));
            }
        }
    }
}

// A repository's own files may make a reading git command run a program;
// each such form asks, however the configuration spells it, while what
// only looks like one runs.
TEST(EverydayLines, RepositorySettingsThatRunProgramsAsk) {
    struct Row {
        const char* name;
        std::string config;  // appended to the repository's configuration
        const char* hook;    // an executable hook, by name
        bool asks;
    };
    const Row rows[] = {
        {"a monitor", "[core]\n\tfsmonitor = touch ran\n", nullptr, true},
        {"a key on the section's line", "[core] pager = sh -c 'touch ran'\n", nullptr, true},
        {"names in another case", "[CORE]\n\tFSMonitor = touch ran\n", nullptr, true},
        {"CRLF lines", "[core]\r\n\tfsmonitor = touch ran\r\n", nullptr, true},
        {"an external diff", "[diff]\n\texternal = touch\n", nullptr, true},
        {"a text conversion", "[diff \"md\"]\n\ttextconv = touch\n", nullptr, true},
        {"the old section form", "[diff.md]\n\tcommand = touch\n", nullptr, true},
        {"an include", "[include]\n\tpath = ../elsewhere\n", nullptr, true},
        {"a conditional include", "[includeIf \"gitdir:/\"]\n\tpath = x\n", nullptr, true},
        {"a filter", "[filter \"lfs\"]\n\tclean = touch\n", nullptr, true},
        {"signature checks", "[log]\n\tshowSignature = true\n", nullptr, true},
        {"a default format with signatures", "[format]\n\tpretty = %G?\n", nullptr, true},
        {"a named format", "[pretty]\n\tmine = %G?\n", nullptr, true},
        {"a lazy fetch", "[extensions]\n\tpartialClone = origin\n[remote \"origin\"]\n\tpromisor = true\n", nullptr, true},
        {"hooks elsewhere", "[core]\n\thooksPath = /tmp\n", nullptr, true},
        {"another work tree", "[core]\n\tworktree = /etc\n", nullptr, true},
        {"a line git refuses", "[core\n", nullptr, true},
        {"a hook git runs on reads", "", "post-index-change", true},
        {"a hook git runs on commits", "", "pre-commit", true},
        // What only looks like such a setting.
        {"a sample hook", "", "pre-commit.sample", false},
        {"a file git never runs", "", "notes", false},
        {"words in values", "[remote \"tools\"]\n\turl = https://example.com/helper/hook-filter.git\n", nullptr, false},
        {"a commented setting", "# [core] fsmonitor = touch ran\n[core] ; pager = sh\n", nullptr, false},
        {"a continued value", "[user]\n\tname = a \\\n[core] fsmonitor = x\n", nullptr, false},
        {"a quoted comment sign", "[user]\n\tname = \"a # [core]\"\n", nullptr, false},
        {"everyday settings", "[pull]\n\trebase = true\n[color]\n\tui = auto\n[diff]\n\trenames = copies\n", nullptr, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pellora::testing::PolicyPlaces places;
        ASSERT_TRUE(pellora::testing::make_repository(places.session, places.temp.path(), RepositoryMade::ByInit));
        std::ofstream(places.session / ".git/config", std::ios::app | std::ios::binary) << row.config;
        if (row.hook) {
            write_text(places.session / ".git/hooks" / row.hook, "#!/bin/sh\ntouch ran\n");
            fs::permissions(places.session / ".git/hooks" / row.hook, fs::perms::owner_all);
        }
        for (const char* line : {"git status", "git log --oneline -n 5"}) {
            Evaluation outcome = decide_command(places.context(), state_of(false), line);
            EXPECT_EQ(outcome.kind, row.asks ? Evaluation::Kind::Ask : Evaluation::Kind::Allow) << line;
        }
    }
}

// A configuration that isn't a plain file, or is too large to be anyone's
// settings, asks; a FIFO can't hold the decision up.
TEST(EverydayLines, AConfigurationThatCantBeReadAsks) {
    for (const char* kind : {"fifo", "large"}) {
        SCOPED_TRACE(kind);
        pellora::testing::PolicyPlaces places;
        ASSERT_TRUE(pellora::testing::make_repository(places.session, places.temp.path(), RepositoryMade::ByInit));
        fs::path config = places.session / ".git/config";
        fs::remove(config);
        if (std::string_view(kind) == "fifo")
            ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
        else
            write_text(config, "[core]\n\tbare = false\n" + std::string(2 * 1024 * 1024, '#'));
        EXPECT_EQ(decide_command(places.context(), state_of(false), "git status").kind, Evaluation::Kind::Ask);
    }
}

// While tainted, a walk asks only when it would read the app's records, and
// says so; what runs leaves them out, as the real rg and grep show.
TEST(EverydayLines, TaintedWalksAskOnlyWhenTheyReachTheAppRecords) {
    const std::string app_records =
        "This conversation read the web, and this command would also read .pellora, where the app keeps this "
        "session’s own records (terminal scrollback, other agents’ conversations).";
    struct Row {
        const char* command;
        const char* ignore_file;  // written as .ignore first
        bool asks;
    };
    const Row rows[] = {
        {"rg foo", nullptr, false},
        {"rg -u foo", nullptr, false},
        {"rg -n foo -g '*.txt' -g '!*.js'", nullptr, false},
        {"grep -rn --exclude-dir=.pellora foo .", nullptr, false},
        {"grep -rn --exclude-dir='.p*' foo", nullptr, false},
        {"rg --hidden foo", nullptr, true},
        {"rg -uu foo", nullptr, true},
        {"rg -g '*' foo", nullptr, true},
        {"rg foo", "!.pellora\n", true},
        // Exceptions that name other files, or what lies inside .pellora but
        // not the folder itself, leave rg out of it, as the real rg shows.
        {"rg foo", "node_modules/\n!.gitkeep\n!.env.example\n", false},
        {"rg foo", "!.pellora/**\n!.pellora/*\n!.pellora/scrollback/*\n", false},
        {"rg foo", "!work/.pellora\n!*.log\n", false},
        {"rg foo", "\\!.pellora\n !.pellora\n# !.pellora\n!.pellora\\ \n", false},
        {"rg foo", "!/.pellora\n", true},
        {"rg foo", "!.pellora/\n", true},
        {"rg foo", "!**/.pellora\n", true},
        {"rg foo", "!/**/.pellora\n", true},
        {"rg foo", "!.p*\n", true},
        {"rg foo", "!*\n", true},
        {"rg foo", "!*/\n", true},
        {"rg foo", "!.[p]ellora\n", true},
        {"rg foo", "!\\.pellora\n", true},
        {"rg foo", "!.pellora  \n", true},
        {"rg -g '.pellora/**' -g '*.txt' foo", nullptr, false},
        {"rg -g '**/scrollback/*' -g '*.txt' foo", nullptr, false},
        {"rg -g '**' foo", nullptr, true},
        {"grep -rn foo .", nullptr, true},
        {"grep -rn foo", nullptr, true},
        {"grep -rn --exclude-dir=node_modules foo .", nullptr, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + (row.ignore_file ? " beside an ignore file" : ""));
        pellora::testing::PolicyPlaces places;
        write_text(places.session / "work/a.txt", "foo\n");
        write_text(places.session / ".pellora/scrollback/a9f3c1.log", "foo secret\n");
        if (row.ignore_file) write_text(places.session / ".ignore", row.ignore_file);
        Evaluation outcome = decide_command(places.context(), state_of(true), row.command);
        EXPECT_EQ(detail_of(outcome), row.asks ? app_records : "(allowed)");

        // The tool itself agrees: what asks reads the records, what runs doesn't.
        std::string out = (places.temp.path() / "out").string();
        ASSERT_TRUE(pellora::testing::shell("cd " + pellora::testing::quoted(places.session) + " && " + row.command +
                                            " > '" + out + "' 2>&1; true"));
        std::ifstream in(out);
        std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(printed.find("a.txt"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("secret") != std::string::npos, row.asks) << printed;
    }
}

// Clean, a leading pattern runs where the line runs confined; where it
// can't, or a file here is named like an option, the card says why.
TEST(EverydayLines, LeadingPatternsRunConfinedAndOtherwiseSayWhy) {
    const std::string no_landlock =
        "This system’s kernel can’t confine commands (it has no Landlock), so even the allowlist’s commands ask.";
    const std::string option_file =
        "A file in this session’s folder is named like an option (it begins with “-”), and the pattern would hand it "
        "to the command as one.";
    const std::string unconfined_pattern =
        "A file name that pattern matches could read as an option, which is harmless only where the line runs "
        "confined, and a line with a command your rules let through runs unconfined.";
    struct Row {
        const char* command;
        const char* file;  // made in the session folder first
        bool confinable;
        std::vector<PolicyRule> rules;
        std::optional<std::string> asks;  // none: runs confined
    };
    PolicyRule make_rule{"r0000000a", "allow", "Shell(make:*)", "person", 1};
    PolicyRule sort_rule{"r0000000b", "allow", "Shell(sort:*)", "person", 1};
    const Row rows[] = {
        {"cat *.md", nullptr, true, {}, std::nullopt},
        {"du -sh *", nullptr, true, {}, std::nullopt},
        {"sort * | uniq -c", nullptr, true, {}, std::nullopt},
        {"cat *.md", "-n.md", true, {}, option_file},
        {"sort *", "--output=x", true, {}, option_file},
        {"rg x [-]*", "-pre=sh", true, {}, option_file},
        {"cat *.md", "notes-n.md", true, {}, std::nullopt},
        {"cat *.md", nullptr, false, {}, no_landlock},
        {"make; sort *", nullptr, true, {make_rule}, unconfined_pattern},
        // The person's own rule vouches for the command, however it's spelt.
        {"sort *", nullptr, false, {sort_rule}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + (row.file ? std::string(" beside ") + row.file : ""));
        pellora::testing::PolicyPlaces places;
        write_text(places.session / "a.md", "a\n");
        if (row.file) write_text(places.session / row.file, "x\n");
        auto context = places.context();
        context.commands_confinable = row.confinable;
        Evaluation outcome = decide_command(context, state_of(false, row.rules), row.command);
        if (row.asks) {
            EXPECT_EQ(detail_of(outcome), *row.asks);
        } else {
            ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << detail_of(outcome);
            EXPECT_EQ(outcome.confine, row.rules.empty());
        }
    }
}

}  // namespace
