// The catalogue, the login-shell PATH, the agents' environment, the session
// shells' start files and the detection of agent command lines.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/terminals/agent_catalogue.hpp"
#include "sessions/terminals/agent_detect.hpp"
#include "sessions/terminals/agent_env.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "sessions/terminals/login_path.hpp"
#include "sessions/terminals/shell_start_files.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::sessions {
namespace {

using testing::TerminalWorld;

// The marker tells a variable that is missing from one that is set but empty. With repeated names
// the first pair wins.
std::string env_value(const EnvPairs& env, std::string_view name) {
    for (const auto& [k, v] : env)
        if (k == name) return v;
    return "<absent>";
}

TEST(AgentCatalogue, LooksUpExactIdsAndFindsProgramsAlongPath) {
    ASSERT_EQ(agent_cli_catalogue().size(), 11u);
    // Ids are case sensitive, so "Claude" finds nothing although "claude" is an entry.
    EXPECT_EQ(agent_cli_entry("Claude"), nullptr);
    ASSERT_NE(agent_cli_entry("cursor"), nullptr);
    // The id and the program name can differ: "cursor" is looked up, "cursor-agent" is run.
    EXPECT_EQ(agent_cli_entry("cursor")->cmd, "cursor-agent");

    TerminalWorld world;
    std::ofstream(world.dir.path() / "not-exec" ) << "x";
    std::filesystem::create_directories(world.dir.path() / "a" / "codex");  // a folder is no program
    // The leading and the doubled colon give empty entries, and "a" holds a folder named codex.
    // The search has to pass over all of these to reach the fake program.
    std::string path = ":" + (world.dir.path() / "a").string() + "::" + world.fake_bin.string();
    EXPECT_EQ(find_executable_on_path(path, "codex"), world.fake_bin / "codex");
    auto missing = find_agent_cli(*agent_cli_entry("droid"), path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "not_installed");
    EXPECT_EQ(missing.error().message, "Droid (droid) isn't installed or isn't on your PATH.");
}

TEST(LoginPath, BuildsPathWithoutRepeatsAndAddsToolFolders) {
    // The empty entry and the second /a are dropped, leaving three folders; nine tool folders
    // follow, seven of them under the given home.
    EXPECT_EQ(build_agent_path("/a:/b::/a:/c", "/Users/x"),
              "/a:/b:/c:/Users/x/.local/bin:/Users/x/.bun/bin:/Users/x/.cargo/bin:/Users/x/.deno/bin:"
              "/Users/x/.volta/bin:/Users/x/.npm-global/bin:/Users/x/Library/pnpm:/opt/homebrew/bin:/usr/local/bin");
    // A tool folder that is already listed keeps its early place and isn't added again: 2 given
    // entries plus the 8 remaining tool folders make 10, so 9 colons.
    auto kept_place = build_agent_path("/opt/homebrew/bin:/x", "");
    EXPECT_TRUE(kept_place.starts_with("/opt/homebrew/bin:/x:/.local/bin:/.bun/bin")) << kept_place;
    EXPECT_EQ(std::count(kept_place.begin(), kept_place.end(), ':'), 9);

    // The text between the first two markers counts; noise before them and a third marker after
    // them change nothing.
    EXPECT_EQ(path_between_markers("noise\n__PQ_PATH__/a:/b__PQ_PATH__\n__PQ_PATH__more"), "/a:/b");
    // Without a closing marker the rest of the output is taken as it is, line end included.
    EXPECT_EQ(path_between_markers("x__PQ_PATH__/only/after\n"), "/only/after\n");
    // Blank text between markers is treated like no answer, so it can't become an empty PATH.
    EXPECT_EQ(path_between_markers("__PQ_PATH__  \n__PQ_PATH__"), std::nullopt);
    EXPECT_EQ(path_between_markers("no marker"), std::nullopt);
}

TEST(LoginPath, ProbesTheLoginShellOnceAndFallsBackToOwnPath) {
    TerminalWorld world;
    {
        // The fixture stores a PATH beforehand; clearing it makes the first call below ask the
        // shell.
        std::lock_guard lock(world.rt->agent_path_lock);
        world.rt->agent_path.reset();
    }
    const auto shell = std::filesystem::path(PELLORA_SOURCE_DIR) / "testing" / "bin" / "fake-login-shell";
    ::setenv("SHELL", shell.c_str(), 1);
    ::setenv("FAKE_LOGIN_PATH", "/login/one:/login/two:/login/one", 1);
    std::string path = agent_login_path(*world.rt, false);
    // The probe's answer goes through the same building step: the repeated /login/one appears once
    // and the tool folders under HOME follow.
    EXPECT_TRUE(path.starts_with("/login/one:/login/two:" + world.home.string() + "/.local/bin")) << path;

    // Cached: a changed login PATH is seen only by a forced probe.
    ::setenv("FAKE_LOGIN_PATH", "/login/new", 1);
    EXPECT_EQ(agent_login_path(*world.rt, false), path);
    EXPECT_TRUE(agent_login_path(*world.rt, true).starts_with("/login/new:"));

    ::setenv("SHELL", "/nonexistent/shell", 1);
    ::setenv("PATH", "/own/bin:/usr/bin:/bin", 1);
    // This shell can't be started, so the forced probe falls back to the PATH of the test process
    // itself.
    EXPECT_TRUE(agent_login_path(*world.rt, true).starts_with("/own/bin:/usr/bin:/bin:"));

    ::setenv("SHELL", "   ", 1);
    // A SHELL of blanks counts as unset and is not returned as a program name.
    EXPECT_NE(user_shell(), "   ");
}

TEST(AgentEnv, StripsLeakingVariablesByExactName) {
    struct Case {
        const char* name;
        bool stripped;
    } cases[] = {{"CLAUDECODE", true},      {"npm_config_cache", true}, {"ORCA_THING", true},
                 {"npm_package_name", true}, {"NPM_CONFIG_CACHE", false}, {"claudecode", false},
                 {"PATH", false},           {"npm_commandx", false}};
    // Letter case decides: npm_config_cache is stripped while NPM_CONFIG_CACHE stays, and
    // CLAUDECODE is stripped while claudecode stays.
    for (const auto& c : cases) EXPECT_EQ(is_stripped_env_var(c.name), c.stripped) << c.name;
}

TEST(AgentEnv, AgentVariablesFollowTheSessionAndTheApplication) {
    TerminalWorld world;
    ::unsetenv("LANG");
    ::unsetenv("DO_NOT_TRACK");
    auto env = agent_process_env(*world.session, *world.rt, "/x:/y", "a123456", "tok");
    ASSERT_GE(env.size(), 10u);
    // PATH has to be the first pair, with the application's own bin folder ahead of the given PATH
    // so that its programs are found first.
    EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"PATH", (world.data / "bin").string() + ":/x:/y"}));
    EXPECT_EQ(env_value(env, "LANG"), "en_US.UTF-8");
    EXPECT_EQ(env_value(env, "PELLORA_SESSION_DIR"), world.session->folder.string());
    // The folder is named after the session id and lies under the data folder, outside the
    // session's own folder.
    EXPECT_EQ(env_value(env, "PELLORA_CONFIG_DIR"), (world.data / "agent-auth" / "s0123456789ab").string());
    EXPECT_EQ(env_value(env, "PELLORA_API_URL"), "http://127.0.0.1:9");
    // The variable is given only when the project's shared folder exists; creating that folder
    // below makes it appear in the next call.
    EXPECT_EQ(env_value(env, "PELLORA_SHARED_DIR"), "<absent>");
    EXPECT_EQ(env_value(env, "DO_NOT_TRACK"), "1");

    std::filesystem::create_directories(world.data / "projects" / "p1" / "shared");
    ::setenv("LANG", "C", 1);
    ::setenv("DO_NOT_TRACK", "0", 1);
    env = agent_process_env(*world.session, *world.rt, "/x", "a123456", "tok");
    EXPECT_EQ(env_value(env, "LANG"), "C");
    EXPECT_EQ(env_value(env, "DO_NOT_TRACK"), "<absent>");  // the inherited "0" stands
    EXPECT_EQ(env_value(env, "PELLORA_SHARED_DIR"), (world.data / "projects" / "p1" / "shared").string());
    ::unsetenv("DO_NOT_TRACK");
}

TEST(ShellStartFiles, WritesStartFilesOnceAndQuotesFishFolders) {
    testing::TempDir dir;
    auto bash = shell_command("/bin/bash", dir.path());
    ASSERT_TRUE(bash);
    EXPECT_EQ(bash->args, (std::vector<std::string>{"--rcfile", (dir.path() / "shell" / "bashrc").string(), "-i"}));
    std::string rc = testing::read_file(dir.path() / "shell" / "bashrc");
    // The PATH line must stay last: whatever the lines before it do to PATH, the application's bin
    // folder still ends up in front.
    EXPECT_TRUE(rc.ends_with("fi\nPATH=\"$PELLORA_BIN:$PATH\"\n")) << rc;

    ::setenv("ZDOTDIR", "/my/zdot", 1);
    auto zsh = shell_command("/usr/bin/zsh", dir.path());
    ::unsetenv("ZDOTDIR");
    ASSERT_TRUE(zsh);
    EXPECT_EQ(zsh->args, std::vector<std::string>{"-l"});
    // zsh reads its start files from ZDOTDIR, so that is pointed at the generated folder, and the
    // person's own value is handed on as PELLORA_USER_ZDOTDIR.
    EXPECT_EQ(zsh->extras.back(), (std::pair<std::string, std::string>{"ZDOTDIR", (dir.path() / "shell").string()}));
    EXPECT_NE(std::find(zsh->extras.begin(), zsh->extras.end(),
                        std::pair<std::string, std::string>{"PELLORA_USER_ZDOTDIR", "/my/zdot"}),
              zsh->extras.end());
    struct stat before {}, after {};
    ASSERT_EQ(::stat((dir.path() / "shell" / ".zlogin").c_str(), &before), 0);
    // The pause lets a rewritten file show a different time; equal times then mean that the second
    // call left it alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(shell_command("zsh", dir.path()));
    ASSERT_EQ(::stat((dir.path() / "shell" / ".zlogin").c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

    auto fish = shell_command("/usr/local/bin/fish", "/data/it's");
    ASSERT_TRUE(fish);
    // The folder goes into a fish command line, so it is quoted and its apostrophe escaped: it's
    // becomes it\'s.
    EXPECT_EQ(fish->args, (std::vector<std::string>{"-l", "-C", "set -gx PATH '/data/it\\'s/bin' $PATH"}));
    EXPECT_EQ(fish_quote("a\\b"), "'a\\\\b'");

    // A shell folder that cannot be made fails the start.
    std::ofstream(dir.path() / "blocked") << "file";
    EXPECT_FALSE(shell_command("bash", dir.path() / "blocked"));
}

TEST(AgentArgs, PromptsAndApprovalFlagsPerKind) {
    const std::string id = "11111111-2222-4333-8444-555555555555";
    auto args = [&](const char* kind, std::optional<std::string> prompt, bool resume = false) {
        // Only claude is given a conversation id here; the other kinds get none.
        return agent_command_args(*agent_cli_entry(kind), prompt, resume,
                                  std::string(kind) == "claude" ? std::optional(id) : std::nullopt);
    };
    EXPECT_EQ(args("claude", "fix it").args,
              (std::vector<std::string>{"fix it", "--dangerously-skip-permissions", "--session-id", id}));
    // A prompt that starts with a dash moves behind "--", or it would be read as an option.
    EXPECT_EQ(args("claude", "-v please").args,
              (std::vector<std::string>{"--dangerously-skip-permissions", "--session-id", id, "--", "-v please"}));
    // When resuming, the id follows --resume instead of --session-id, and the prompt leaves the
    // arguments and comes back as typed_prompt.
    auto resumed = args("claude", "go on", true);
    EXPECT_EQ(resumed.args, (std::vector<std::string>{"--dangerously-skip-permissions", "--resume", id}));
    EXPECT_EQ(resumed.typed_prompt, "go on");
    // The prompt is trimmed and joined to its flag in one argument, so " hi " becomes
    // --prompt-interactive=hi.
    EXPECT_EQ(args("gemini", " hi ").args, (std::vector<std::string>{"--prompt-interactive=hi", "--yolo"}));
    auto typed = args("droid", "do it");
    EXPECT_EQ(typed.args, (std::vector<std::string>{"--auto", "high"}));
    EXPECT_EQ(typed.typed_prompt, "do it");
    // A prompt of blanks counts as no prompt, which leaves just the approval flag.
    EXPECT_EQ(args("codex", "   ").args, std::vector<std::string>{"--dangerously-bypass-approvals-and-sandbox"});
    EXPECT_EQ(args("pi", std::nullopt).args, std::vector<std::string>{});

    std::string uuid = new_uuid_v4();
    ASSERT_EQ(uuid.size(), 36u);
    // In the 36-character form, index 14 holds the version digit and index 19 the variant, which
    // is 8, 9, a or b.
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
    EXPECT_EQ(numbered_agent_name("Claude Code", 0), "Claude Code");
    // The number shown is the argument plus one, and 0 leaves the name bare.
    EXPECT_EQ(numbered_agent_name("Claude Code", 2), "Claude Code 3");
}

TEST(AgentDetect, VersionLineIsFirstNonBlankLineCutTo80) {
    EXPECT_EQ(version_line("\n  tool 1.0  \nmore", "err"), "tool 1.0");
    // Standard error is used only when standard output has no line with text.
    EXPECT_EQ(version_line(" \t\n", "\nv2 on stderr\n"), "v2 on stderr");
    EXPECT_EQ(version_line("", ""), std::nullopt);
    EXPECT_EQ(version_line(std::string(200, '7'), ""), std::string(80, '7'));
    // The limit counts characters, not bytes: é takes 2 bytes and 79 x follow, which makes 81.
    EXPECT_EQ(version_line("\xC3\xA9" + std::string(100, 'x'), "")->size(), 81u);  // é counts once
}

TEST(AgentDetect, AnswersElevenRowsAndEmitsEachRow) {
    TerminalWorld world;
    ::setenv("FAKE_AGENT_VERSION", "stderr", 1);
    auto answer = detect_agent_clis(*world.rt, false);
    ASSERT_TRUE(answer);
    const auto& clis = (*answer)["clis"];
    ASSERT_EQ(clis.size(), 11u);
    EXPECT_EQ(clis[0]["id"], "claude");
    EXPECT_EQ(clis[0]["found"], true);
    EXPECT_EQ(clis[0]["path"], (world.fake_bin / "claude").string());
    EXPECT_EQ(clis[0]["version"], "claude 9.8.7 (from stderr)");
    EXPECT_EQ(clis[7]["cmd"], "cursor-agent");
    EXPECT_EQ(clis[7]["found"], true);
    // The fixture links no program named pi, so this row relies on /usr/bin and /bin having none
    // either.
    EXPECT_EQ(clis[4]["found"], false);  // pi
    EXPECT_TRUE(clis[4]["path"].is_null());
    EXPECT_TRUE(clis[4]["version"].is_null());
    EXPECT_TRUE(clis[4]["install"].is_null());
    // The install text doesn't depend on the search: claude was found and has one, pi is missing
    // and has null.
    EXPECT_TRUE(clis[0]["install"].is_string());
    EXPECT_EQ((*answer)["shell"], "bash");
    auto events = world.events_named("session://detect");
    ASSERT_EQ(events.size(), 11u);
    // Each row's event carries the full count, so a listener knows how many to expect from the
    // first one on.
    for (const auto& e : events) EXPECT_EQ(e["total"], 11);
    EXPECT_EQ(detected_version(*world.rt, "claude"), "claude 9.8.7 (from stderr)");
    ::unsetenv("FAKE_AGENT_VERSION");
}

TEST(AgentDetect, GivesUpOnAHangingVersionAfterEightSeconds) {
    TerminalWorld world;
    ::setenv("FAKE_AGENT_VERSION", "hang", 1);
    auto started = std::chrono::steady_clock::now();
    auto version = spawn_version_probe(world.fake_bin / "codex", world.fake_bin.string() + ":/usr/bin:/bin");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(version, std::nullopt);
    // The lower bound shows that the probe waited for its limit instead of failing early; the
    // upper one leaves room for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(7900));
    EXPECT_LT(took, std::chrono::milliseconds(11000));
    ::unsetenv("FAKE_AGENT_VERSION");
}

}  // namespace
}  // namespace pellora::sessions
