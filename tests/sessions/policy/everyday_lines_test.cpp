// What a person meets in the first minutes runs without a card, and the
// forms close to it that could do harm still ask.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "everyday_session.hpp"
#include "platform/processes/landlock_abi.hpp"
#include "policy_fixture.hpp"
#include "run_as_agent.hpp"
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

using pellora::testing::run_as_the_agent;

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

const std::string no_landlock =
    "This system’s kernel can’t confine commands (it has no Landlock), so even the allowlist’s commands ask.";
// The card for git in a repository whose files could make it run a program,
// naming what could.
std::string repository_detail(std::string_view cause) {
    return "This repository’s own files could make git run a program (" + std::string(cause) +
           "), so even git’s reading commands ask here.";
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

// The lines but those naming the app's records under .pellora, other than
// the agent's own output folder.
std::vector<std::string> without_app_records(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) {
        return line.find(".pellora/") != std::string::npos && line.find(".pellora/agents/a1b2c3/out/") == std::string::npos;
    });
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
        pellora::testing::make_person_home(places.data / "home");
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
                auto as_is = pellora::agent::run_shell_command("/bin/bash", line, places.session, env, std::nullopt,
                                                               stop, nullptr);
                EXPECT_EQ(confined.exit_code, as_is.exit_code) << confined.output << confined.error;
                if (!tainted) {
                    EXPECT_EQ(sorted_lines(confined.output), sorted_lines(as_is.output));
                    continue;
                }
                // While tainted what the app's records hold (but the agent's
                // own output) stays unread, their names listed as before: a
                // walk finds the session's own files.
                EXPECT_EQ(without_app_records(sorted_lines(confined.output)), without_app_records(sorted_lines(as_is.output)));
                EXPECT_EQ(confined.output.find("secret"), std::string::npos) << confined.output;
            }
        }
    }
}

// A repository's own files may make a reading git command run a program;
// each such form asks, and says so, however the configuration spells it,
// while what only looks like one runs.
TEST(EverydayLines, RepositorySettingsThatRunProgramsAsk) {
    struct Row {
        const char* name;
        std::string config;  // appended to the repository's configuration
        const char* hook;    // an executable hook, by name, in .git/hooks
        const char* cause;   // what the card names, or none: it runs
        // git stops at the settings where this check still reads the
        // repository: the card says their answers differ.
        bool git_stops = false;
    };
    const Row rows[] = {
        {"a key on the section's line", "[diff] external = sh -c 'touch ran'\n", nullptr, "the setting “diff.external”"},
        {"names in another case", "[DIFF]\n\tExternal = touch ran\n", nullptr, "the setting “diff.external”"},
        {"CRLF lines", "[filter \"x\"]\r\n\tclean = touch ran\r\n", nullptr, "the setting “filter.x.clean”"},
        {"an external diff", "[diff]\n\texternal = touch\n", nullptr, "the setting “diff.external”"},
        {"a text conversion", "[diff \"md\"]\n\ttextconv = touch\n", nullptr, "the setting “diff.md.textconv”"},
        {"the old section form", "[diff.md]\n\tcommand = touch\n", nullptr, "the setting “diff.md.command”"},
        {"an include", "[include]\n\tpath = ../elsewhere\n", nullptr, "the setting “include.path”"},
        {"a conditional include", "[includeIf \"gitdir:/\"]\n\tpath = x\n", nullptr,
         "the setting “includeif.gitdir:/.path”"},
        {"a filter", "[filter \"lfs\"]\n\tclean = touch\n", nullptr, "the setting “filter.lfs.clean”"},
        {"signature checks", "[log]\n\tshowSignature = true\n", nullptr, "the setting “log.showsignature”"},
        {"a default format with signatures", "[format]\n\tpretty = %G?\n", nullptr, "the setting “format.pretty”"},
        {"a named format", "[pretty]\n\tmine = %G?\n", nullptr, "the setting “pretty.mine”"},
        {"submodules shown as diffs", "[diff]\n\tsubmodule = diff\n", nullptr, "the setting “diff.submodule”"},
        {"a summary of submodules", "[status]\n\tsubmoduleSummary = true\n", nullptr,
         "the setting “status.submodulesummary”"},
        {"hooks of a folder without a value", "[core]\n\thooksPath\n", nullptr, nullptr, true},
        {"a lazy fetch through a shell command",
         "[extensions]\n\tpartialClone = origin\n[remote \"origin\"]\n\turl = ext::sh -c touch% ran\n\tpromisor = true\n",
         nullptr, "a partial clone’s fetch through a program its settings name"},
        {"a lazy fetch from an address rewritten to a helper",
         "[extensions]\n\tpartialClone = origin\n[remote \"origin\"]\n\turl = https://example.com/r\n"
         "[url \"ext::sh -c touch% ran% \"]\n\tinsteadOf = https://\n",
         nullptr, "a partial clone’s fetch through a program its settings name"},
        {"a lazy fetch from a promisor named by a helper's address", "[extensions]\n\tpartialClone = \"fd::7\"\n", nullptr,
         "a partial clone’s fetch through a program its settings name"},
        // A partial clone's fetch asks a credential helper for a proxy's
        // password before it reaches any network.
        {"a credential helper where a fetch may ask it",
         "[extensions]\n\tpartialClone = origin\n[remote \"origin\"]\n\turl = https://example.com/r\n\tpromisor = true\n"
         "[credential]\n\thelper = !touch ran\n",
         nullptr, "the setting “credential.helper”, which a partial clone’s fetch uses"},
        // Programs a fetch runs for a remote on this machine, or a helper.
        {"a partial clone's upload-pack",
         "[extensions]\n\tpartialClone = origin\n[remote \"origin\"]\n\turl = /srv/r\n\tpromisor = true\n"
         "\tuploadpack = touch ran\n",
         nullptr, "the setting “remote.origin.uploadpack”, which a partial clone’s fetch uses"},
        {"a hook git runs when it refreshes the index", "", "post-index-change",
         "the hook post-index-change, which git diff runs"},
        // What only looks like such a setting, or sets off nothing a reader runs.
        {"a hook git runs on commits", "", "pre-commit", nullptr},
        // Settings git stops at as it sets the repository up: nothing runs.
        {"a line git refuses", "[core\n", nullptr, nullptr},
        {"an escape git refuses", "[user]\n\tname = a\\q\n", nullptr, nullptr},
        // Programs only other commands than the readers run, or a fetch, which
        // only a partial clone's readers make.
        {"a remote helper's program", "[remote \"origin\"]\n\tvcs = x\n", nullptr, nullptr},
        {"a second SSH key", "[core]\n\tsshCommand = ssh -i ~/.ssh/work_ed25519\n", nullptr, nullptr},
        {"an editor and a password prompt", "[core]\n\teditor = code --wait\n\taskpass = touch ran\n", nullptr, nullptr},
        {"a proxy for git://", "[core]\n\tgitProxy = touch ran\n", nullptr, nullptr},
        {"diff and merge tools", "[diff]\n\ttool = vimdiff\n[merge]\n\ttool = meld\n[difftool \"x\"]\n\tcmd = touch ran\n"
         "[mergetool \"x\"]\n\tcmd = touch ran\n\ttrustExitCode = true\n", nullptr, nullptr},
        {"a rebase's editor", "[sequence]\n\teditor = touch ran\n", nullptr, nullptr},
        {"a remote's programs and proxy", "[remote \"origin\"]\n\turl = /srv/r\n\tproxy = http://proxy:3128\n"
         "\tuploadpack = touch ran\n\treceivepack = touch ran\n", nullptr, nullptr},
        {"a hook git runs on pushes", "", "pre-push", nullptr},
        {"a sample hook", "", "post-index-change.sample", nullptr},
        {"a file git never runs", "", "notes", nullptr},
        {"hooks of a folder holding none readers run", "[core]\n\thooksPath = /tmp\n", nullptr, nullptr},
        {"a submodule's update command", "[submodule \"lib\"]\n\turl = ../lib\n\tupdate = !touch ran\n\tactive = true\n",
         nullptr, nullptr},
        {"submodules shown short", "[diff]\n\tsubmodule = short\n", nullptr, nullptr},
        {"words in values", "[remote \"tools\"]\n\turl = https://example.com/helper/hook-filter.git\n", nullptr, nullptr},
        {"a helper's address where nothing fetches", "[remote \"hg\"]\n\turl = hg::https://example.com/r\n", nullptr,
         nullptr},
        {"a commented setting", "# [diff] external = touch ran\n[diff] ; external = sh\n", nullptr, nullptr},
        {"a continued value", "[user]\n\tname = a \\\n[diff] external = x\n", nullptr, nullptr},
        {"a quoted comment sign", "[user]\n\tname = \"a # [diff]\"\n", nullptr, nullptr},
        {"everyday settings", "[pull]\n\trebase = true\n[color]\n\tui = auto\n[diff]\n\trenames = copies\n", nullptr, nullptr},
        // What the agent's own command line overrides for every git it runs
        // (core.fsmonitor=false, core.pager=cat), and what a reader never
        // uses: a pager on no terminal, signing, credentials where nothing
        // fetches, trace2 (read only from the person's own files). Run for
        // real in RepositorySettingsNoReaderUsesRunNothing.
        {"a file-system monitor (large-repository guides)", "[core]\n\tfsmonitor = true\n", nullptr, nullptr},
        {"a monitor that is a program", "[CORE]\n\tFSMonitor = touch ran\n", nullptr, nullptr},
        {"a pager", "[core] pager = sh -c 'touch ran'\n", nullptr, nullptr},
        {"a pager per command", "[pager]\n\tlog = touch ran\n\tstatus = touch ran\n", nullptr, nullptr},
        {"a signing key", "[user]\n\tsigningkey = ABCDEF\n[commit]\n\tgpgsign = true\n", nullptr, nullptr},
        {"a signing program", "[gpg]\n\tprogram = touch\n\tformat = ssh\n[gpg \"ssh\"]\n\tprogram = touch\n", nullptr,
         nullptr},
        {"a credential helper", "[credential]\n\thelper = !touch ran\n[credential \"https://x\"]\n\tusername = a\n",
         nullptr, nullptr},
        {"trace2 targets", "[trace2]\n\tnormalTarget = /tmp/t\n\teventTarget = af_unix:/tmp/s\n", nullptr, nullptr},
    };
    // One repository, copied for each row.
    pellora::testing::TempDir made;
    ASSERT_TRUE(pellora::testing::make_repository(made.path() / "r", made.path(), RepositoryMade::ByInit));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pellora::testing::PolicyPlaces places;
        fs::copy(made.path() / "r", places.session, fs::copy_options::recursive);
        std::ofstream(places.session / ".git/config", std::ios::app | std::ios::binary) << row.config;
        if (row.hook) {
            ASSERT_TRUE(pellora::testing::executable_script(places.session / ".git/hooks" / row.hook, "touch ran"));
        }
        for (bool tainted : {false, true}) {
            for (const char* line : {"git status", "git log --oneline -n 5", "git diff"}) {
                SCOPED_TRACE(std::string(line) + (tainted ? " (tainted)" : ""));
                std::string expected = row.cause ? repository_detail(row.cause) : "(allowed)";
                if (row.git_stops)
                    expected = "git finds no repository it would use here, or stops with an error, while this check "
                               "reads the repository at " + (places.session / ".git").string() +
                               " with its work tree at " + places.session.string() +
                               ", so what git would run there can’t be judged and even its reading commands ask.";
                EXPECT_EQ(detail_of(decide_command(places.context(), state_of(tainted), line)), expected);
            }
        }
    }
}

// core.hooksPath is looked up as git looks it up: from the work tree when
// relative (wherever in it the command starts), from the home with "~"; a
// hook a reader runs asks there.
TEST(EverydayLines, HooksAreLookedForWhereGitRunsThem) {
    struct Row {
        const char* hooks_path;
        const char* hook;  // made executable, relative to the session folder
        const char* line;
        bool asks;
    };
    const Row rows[] = {
        {".githooks", ".githooks/post-index-change", "git diff", true},
        {".githooks", ".githooks/post-index-change", "git -C work diff", true},
        {".githooks", "work/.githooks/post-index-change", "git -C work diff", false},
        {".githooks", ".githooks/pre-commit", "git diff", false},
        {"~/hooks", "home/hooks/post-index-change", "git diff", true},
        {"~/hooks", ".githooks/post-index-change", "git diff", false},
        {"work/../.githooks", ".githooks/post-index-change", "git status", true},
    };
    pellora::testing::TempDir made;
    ASSERT_TRUE(pellora::testing::make_repository(made.path() / "r", made.path(), RepositoryMade::ByInit));
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.hooks_path) + " with " + row.hook + ": " + row.line);
        pellora::testing::PolicyPlaces places;
        fs::copy(made.path() / "r", places.session, fs::copy_options::recursive);
        ASSERT_TRUE(pellora::testing::shell("git -C " + pellora::testing::quoted(places.session) +
                                            " config core.hooksPath '" + row.hooks_path + "'"));
        std::string hook = row.hook;
        fs::path at = hook.starts_with("home/") ? places.session.parent_path() / hook : places.session / hook;
        ASSERT_TRUE(pellora::testing::executable_script(at, "touch ran"));
        // git expands "~" from HOME, which the agent's commands share with the app.
        std::string home = (places.session.parent_path() / "home").string();
        const char* saved = std::getenv("HOME");
        std::string kept = saved ? saved : "";
        ::setenv("HOME", home.c_str(), 1);
        Evaluation outcome = decide_command(places.context(), state_of(false), row.line);
        saved ? ::setenv("HOME", kept.c_str(), 1) : ::unsetenv("HOME");
        EXPECT_EQ(detail_of(outcome),
                  row.asks ? repository_detail("the hook post-index-change, which git diff runs") : "(allowed)");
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

// While tainted, a walk that would read the app's records runs only
// confined, where the kernel keeps them shut; one that leaves them out runs
// as it is. The tools themselves agree: run as they are, the first read the
// records, and confined neither does.
TEST(EverydayLines, TaintedWalksIntoTheAppRecordsRunOnlyConfined) {
    struct Row {
        const char* command;
        const char* ignore_file;  // written as .ignore first
        bool asks;                // reaches the records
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
        ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << detail_of(outcome);
        EXPECT_TRUE(outcome.confine);

        std::string out = (places.temp.path() / "out").string();
        ASSERT_TRUE(pellora::testing::shell("cd " + pellora::testing::quoted(places.session) + " && " + row.command +
                                            " > '" + out + "' 2>&1; true"));
        std::ifstream in(out);
        std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(printed.find("a.txt"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("secret") != std::string::npos, row.asks) << printed;
        if (pellora::platform::landlock_abi() == 0) continue;
        auto confined = run_as_the_agent(places.session, places.data, outcome, true, row.command);
        EXPECT_NE(confined.output.find("a.txt"), std::string::npos) << confined.output;
        EXPECT_EQ(confined.output.find("secret"), std::string::npos) << confined.output;
    }
}

// Clean, a leading pattern runs where the line runs confined; where it
// can't, or a file here is named like an option, the card says why.
TEST(EverydayLines, LeadingPatternsRunConfinedAndOtherwiseSayWhy) {
    const std::string option_file =
        "A file in this session’s folder is named like an option (it begins with “-”), and the pattern would hand it "
        "to the command as one.";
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
        // Beside a command a rule lets out of the fence, the line stays in it.
        {"make; sort *", nullptr, true, {make_rule}, std::nullopt},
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
            EXPECT_EQ(outcome.confine, row.confinable);
        }
    }
}

}  // namespace

namespace {

namespace agent = pellora::agent;

// Files under a folder, by count: what a fetch would have added.
std::size_t files_below(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) ++count;
    return count;
}

// git's readers in the repositories people keep (hook managers, a submodule,
// a partial clone) run without a card and work where the agent runs them,
// confined, clean and tainted.
TEST(EverydayLines, GitReadersWorkConfinedInRepositoriesPeopleKeep) {
    if (pellora::platform::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    struct Reader {
        const char* command;
        const char* prints;  // a piece of what it prints
    };
    const Reader readers[] = {
        {"status", "On branch main"}, {"diff", "+dirty"}, {"log", "Author: t <t@t>"}, {"log --oneline", "two"}};
    pellora::testing::PolicyPlaces places;
    fs::path home = places.data / "home";
    pellora::testing::make_person_home(home);
    ASSERT_TRUE(pellora::testing::copy_kept_repositories(places.session));
    for (const char* repository : pellora::testing::kept_repositories) {
        for (const auto& reader : readers) {
            for (bool tainted : {false, true}) {
                std::string line = std::string("git -C ") + repository + " " + reader.command;
                SCOPED_TRACE(line + (tainted ? " (tainted)" : ""));
                Evaluation outcome = decide_command(places.context(), state_of(tainted), line);
                ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << detail_of(outcome);
                EXPECT_TRUE(outcome.confine);
                auto end = run_as_the_agent(places.session, home, outcome, tainted, line);
                EXPECT_EQ(end.exit_code, 0) << end.output;
                EXPECT_NE(end.output.find(reader.prints), std::string::npos) << end.output;
                // What the same line prints run as it is, the person's settings read.
                EXPECT_EQ(end.output, run_as_the_agent(places.session, home, Evaluation::allow(), tainted, line).output);
            }
        }
    }
}

// In a blob-less clone a reader that needs what the clone left out fetches
// it from the promisor remote. Confined, the fetch fails with git's own
// message, having reached no one and written nothing; where the line can't
// run confined it asks, and says why.
TEST(EverydayLines, APartialCloneFetchesNothingWhereTheLineRunsConfined) {
    if (pellora::platform::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    pellora::testing::PolicyPlaces places;
    fs::path home = places.data / "home";
    pellora::testing::make_person_home(home);
    ASSERT_TRUE(pellora::testing::copy_kept_repositories(places.session));
    fs::path objects = places.session / "partial/.git/objects";
    const std::size_t objects_before = files_below(objects);

    // A loopback listener the remote's address names next.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::string served_here = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/r.git";

    const std::string line = "git -C partial log -p";
    for (const char* remote : {"the source's file address", "a loopback address"}) {
        if (std::string_view(remote) == "a loopback address") {
            ASSERT_TRUE(pellora::testing::shell("git -C " + pellora::testing::quoted(places.session / "partial") +
                                                " remote set-url origin " + served_here));
        }
        for (bool tainted : {false, true}) {
            SCOPED_TRACE(std::string(remote) + (tainted ? " (tainted)" : ""));
            Evaluation outcome = decide_command(places.context(), state_of(tainted), line);
            ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << detail_of(outcome);
            ASSERT_TRUE(outcome.confine);
            // Traced inside the same confinement: what git starts, and the
            // sockets it asks for.
            auto end = run_as_the_agent(places.session, home, outcome, tainted,
                                      "strace -f -qq -e trace=execve,socket,connect -e signal=none " + line);
            EXPECT_NE(end.exit_code, 0) << end.output;
            EXPECT_NE(end.output.find("fatal: "), std::string::npos) << end.output;
            std::istringstream trace(end.output);
            bool fetched = false;
            for (std::string row; std::getline(trace, row);) {
                if (row.find("execve(") != std::string::npos && row.find("= 0") != std::string::npos) {
                    if (row.find("\"fetch\"") != std::string::npos) fetched = true;
                    std::string program = row.substr(row.find('"') + 1);
                    program = program.substr(0, program.find('"'));
                    EXPECT_TRUE(program.starts_with("/usr/") || program.starts_with("/bin/")) << row;
                }
                if (row.find("socket(") != std::string::npos || row.find("connect(") != std::string::npos) {
                    EXPECT_NE(row.find("= -1"), std::string::npos) << row;
                }
            }
            EXPECT_TRUE(fetched) << end.output;
        }
    }
    EXPECT_EQ(files_below(objects), objects_before);
    EXPECT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0) << "the fetch reached the listener";
    ::close(listener);

    // Where the line can't run confined, the card says why; beside a command
    // a rule lets out of the fence, it stays in it.
    const std::string beside_own_command =
        "The in-session pellora command can’t run confined, so the commands beside it on this line would open files "
        "unconfined too.";
    PolicyRule make_rule{"r0000000a", "allow", "Shell(make:*)", "person", 1};
    auto unconfinable = places.context();
    unconfinable.commands_confinable = false;
    EXPECT_EQ(detail_of(decide_command(unconfinable, state_of(false), line)), no_landlock);
    Evaluation beside_rule = decide_command(places.context(), state_of(false, {make_rule}), "make; " + line);
    EXPECT_TRUE(beside_rule.confine) << detail_of(beside_rule);
    EXPECT_EQ(detail_of(decide_command(places.context(), state_of(false), "pellora session --json; " + line)), beside_own_command);
}

}  // namespace

namespace {

// Settings a reader never acts on under the agent's command line run nothing
// for real: each reader, let through, run as the agent runs it (confined, and
// as it is, as a rule of the person's would run it), starts no program but
// git and writes no trace.
TEST(EverydayLines, RepositorySettingsNoReaderUsesRunNothing) {
    if (pellora::platform::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    pellora::testing::PolicyPlaces places;
    ASSERT_TRUE(pellora::testing::make_repository(places.session, places.temp.path() / "sources", RepositoryMade::ByInit));
    fs::path home = places.data / "home";
    pellora::testing::make_person_home(home);
    const std::string ran = (places.temp.path() / "ran").string();
    const std::string served = (places.temp.path() / "sources").string();
    std::ofstream(places.session / ".git/config", std::ios::app)
        << "[core]\n\tfsmonitor = touch " << ran << "-fsmonitor\n\tpager = touch " << ran << "-pager\n"
        << "[pager]\n\tlog = touch " << ran << "-pager-log\n\tstatus = touch " << ran << "-pager-status\n"
        << "\tdiff = touch " << ran << "-pager-diff\n\tshow = touch " << ran << "-pager-show\n"
        << "\tbranch = touch " << ran << "-pager-branch\n"
        << "[user]\n\tsigningkey = ABCDEF\n[gpg]\n\tprogram = touch\n[gpg \"ssh\"]\n\tprogram = touch\n"
        << "\tdefaultKeyCommand = touch " << ran << "-key\n"
        << "[credential]\n\thelper = !touch " << ran << "-credential\n"
        << "[trace2]\n\tnormalTarget = " << ran << "-trace\n\teventTarget = " << ran << "-event\n"
        // A second SSH key, an editor, a password prompt, a proxy, tools of
        // git difftool and mergetool, a rebase's editor, a remote's programs:
        // only other commands than the readers run them, or a fetch.
        << "[core]\n\tsshCommand = touch " << ran << "-ssh\n\teditor = touch " << ran << "-editor\n"
        << "\taskpass = touch " << ran << "-askpass\n\tgitProxy = touch " << ran << "-gitproxy\n"
        << "[diff]\n\ttool = mine\n[merge]\n\ttool = mine\n"
        << "[difftool \"mine\"]\n\tcmd = touch " << ran << "-difftool\n[mergetool \"mine\"]\n\tcmd = touch " << ran
        << "-mergetool\n[sequence]\n\teditor = touch " << ran << "-sequence\n"
        << "[remote \"origin\"]\n\turl = " << served << "\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
        << "\tproxy = http://127.0.0.1:9\n\tuploadpack = touch " << ran << "-uploadpack\n\treceivepack = touch " << ran
        << "-receivepack\n\tvcs = touch-" << ran << "-vcs\n[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n";
    ASSERT_TRUE(pellora::testing::shell("git -C " + pellora::testing::quoted(places.session) +
                                        " update-ref refs/remotes/origin/main HEAD~1"));
    // A change, and files whose times changed, which git hashes again.
    std::ofstream(places.session / "notes.md", std::ios::app) << "more\n";
    ASSERT_TRUE(pellora::testing::shell("touch -d 2002-02-02 " + pellora::testing::quoted(places.session / "a.txt")));
    for (const char* reader : {"git status", "git diff", "git log -p -n 2", "git show --stat", "git branch -vv",
                               "git ls-files", "git rev-parse HEAD", "git --no-pager log --oneline",
                               "git show @{u} --stat", "git log @{u}.. -p", "git branch -a -v"}) {
        for (bool tainted : {false, true}) {
            SCOPED_TRACE(std::string(reader) + (tainted ? " (tainted)" : ""));
            Evaluation outcome = decide_command(places.context(), state_of(tainted), reader);
            ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << detail_of(outcome);
            Evaluation as_is = outcome;
            as_is.confine = false;
            for (const Evaluation* run : {&outcome, &as_is}) {
                auto end = run_as_the_agent(places.session, home, *run, tainted,
                                          std::string("strace -f -qq -e trace=execve -e signal=none ") + reader);
                std::istringstream trace(end.output);
                for (std::string row; std::getline(trace, row);) {
                    if (row.find("execve(") == std::string::npos || row.find("= 0") == std::string::npos) continue;
                    std::string program = row.substr(row.find('"') + 1);
                    program = program.substr(0, program.find('"'));
                    EXPECT_TRUE(program == "/usr/bin/git" || program == "/usr/lib/git-core/git") << row;
                }
            }
        }
    }
    for (const auto& entry : fs::directory_iterator(places.temp.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("ran")) << entry.path();
}

}  // namespace

namespace {

// A folder shaped like a repository folder, tracked as a clone can track it,
// whose state files git opens and prints from are links: while tainted, one
// leading out of the session (to /etc, which the kernel lets a tainted
// command read) asks, one that stays inside runs.
TEST(EverydayLines, RepositoryStateFilesLinkedOutOfTheSessionAskWhileTainted) {
    const std::string tainted_reads =
        "This conversation read the web, so reading files outside this session’s folder asks every time.";
    pellora::testing::PolicyPlaces places;
    ASSERT_TRUE(pellora::testing::make_repository(places.session, places.temp.path() / "sources", RepositoryMade::ByInit));
    struct Row {
        const char* state_file;
        bool outside;
    };
    const Row rows[] = {{"BISECT_START", true}, {"packed-refs", true}, {"rebase-merge/head-name", true},
                        {"logs/HEAD", true}, {"BISECT_START", false}};
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.state_file) + (row.outside ? " out of the session" : " inside it"));
        std::string name = "shaped" + std::to_string(n++);
        fs::copy(places.session / ".git", places.session / name, fs::copy_options::recursive);
        fs::path link = places.session / name / row.state_file;
        fs::create_directories(link.parent_path());
        fs::remove(link);
        fs::create_symlink(row.outside ? fs::path("/etc/hostname") : places.session / "a.txt", link);
        const std::string line = "git -C " + name + " status";
        EXPECT_EQ(detail_of(decide_command(places.context(), state_of(true), line)),
                  row.outside ? tainted_reads : "(allowed)");
        EXPECT_EQ(decide_command(places.context(), state_of(false), line).kind, Evaluation::Kind::Allow);
        fs::remove_all(places.session / name);
    }
    EXPECT_EQ(decide_command(places.context(), state_of(true), "git status").kind, Evaluation::Kind::Allow);
}

}  // namespace
