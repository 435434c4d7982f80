/*
 * Tests the pellora session command from the inside out. The first tests call session_cli_main
 * in-process with a panel address that nothing should answer, so help, argument checks, routing
 * and exit codes need no running app. The fixture then points the same calls at the panel of a
 * live session. The last two tests start the built program itself, once with posix_spawn to follow
 * a hand-over along PATH, and once from a shell in a session terminal. An outcome is either
 * CliOutput, text with an exit code, or CliRun, a program to hand over to, and most checks rest on
 * which of the two comes back.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "sessions/terminals/agent_typing.hpp"
#include "sessions/panel/session_cli.hpp"
#include "terminals/terminals_fixture.hpp"
#include "panel/tools_fixture.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace pellora::sessions;

namespace {

const fs::path built_pellora = fs::path(PELLORA_BINARY_DIR) / "src" / "pellora";
// Linked as `pellora` into a directory on a test's PATH, so a hand-over ends here instead of in
// the real backend command line.
const fs::path fake_cli = fs::path(PELLORA_SOURCE_DIR) / "testing" / "bin" / "pellora-cli";

// The built program alone in `dir` (linked, or copied across file systems):
// beside the build's own program stands the real pellora-cli, which would
// take the hand-over that these tests follow along PATH.
fs::path pellora_alone(const fs::path& dir) {
    fs::create_directories(dir);
    fs::path alone = dir / "pellora";
    // With an error_code the failed link reports instead of throwing, which is what lets the copy
    // take over. A symlink would not do in its place: resolving it leads back to the build
    // directory and the neighbour that must be avoided.
    std::error_code linked;
    fs::create_hard_link(built_pellora, alone, linked);
    if (linked) fs::copy_file(built_pellora, alone);
    return alone;
}

// A session environment that leads nowhere: the URL is well formed but its port should refuse
// connections, and PATH holds no program to hand over to. A test overrides just the part it is
// about. `terminal` picks the default format, text for a terminal and JSON for a pipe.
CliContext context(bool terminal = true) {
    CliContext c;
    c.cwd = "/tmp";
    c.own_exe = built_pellora;
    c.env = {{"PELLORA_PANEL_URL", "http://127.0.0.1:1"}, {"PELLORA_AGENT_TOKEN", "t"}, {"PATH", "/nowhere"}};
    c.stdout_is_terminal = terminal;
    return c;
}

// For commands that must answer by themselves. A CliRun outcome fails the test but still returns
// an empty CliOutput, so the caller's later checks run without std::get throwing.
CliOutput output(const std::vector<std::string>& args, const CliContext& c = context()) {
    auto outcome = session_cli_main(args, c);
    EXPECT_TRUE(std::holds_alternative<CliOutput>(outcome));
    return std::holds_alternative<CliOutput>(outcome) ? std::get<CliOutput>(outcome) : CliOutput{};
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. “—” takes
// three bytes but adds 1, so the result differs from text.size() wherever the help uses such
// characters.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

TEST(SessionCli, PrintsTheHelp) {
    // Any edit that changes the length of the help must change this number too, and it counts code
    // points, not bytes.
    EXPECT_EQ(characters(cli_help_text), 2898u);
    EXPECT_TRUE(cli_help_text.starts_with("pellora — commands for this pellora session\n\n  pellora view <file>"));
    EXPECT_TRUE(cli_help_text.ends_with("signed in for this session: `pellora schema --json` lists them."));
    // Help wins over everything else given here: no command at all, options without a command,
    // extra words after `help`, and a help flag behind a real command.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--name", "x"}, {"help", "me", "now"}, {"view", "-h"}, {"session", "--help"}, {"--title", "t"}}) {
        CliOutput out = output(args);
        EXPECT_EQ(out.out, std::string(cli_help_text) + "\n");
        EXPECT_EQ(out.err, "");
        EXPECT_EQ(out.exit_code, 0);
    }
    // Into a pipe (an agent's shell) help stays text; JSON only when asked for.
    EXPECT_EQ(output({"--help"}, context(false)).out, std::string(cli_help_text) + "\n");
    // The environment variable asks for JSON just as --json does, even for help, which a pipe
    // alone does not switch.
    CliContext json_output = context(false);
    json_output.env["PELLORA_OUTPUT"] = "json";
    for (const auto& [args, c] : std::vector<std::pair<std::vector<std::string>, CliContext>>{
             {{"--json"}, context(false)}, {{"help", "--json"}, context()}, {{"--help"}, json_output}})
        EXPECT_EQ(json::parse(output(args, c).out), (json{{"ok", true}, {"data", {{"help", cli_help_text}}}}));
}

TEST(SessionCli, RefusesBadArgumentsAsUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first word, or the first two for `image` and `visibility`, decides which options are
    // allowed. So --count is unknown to nobody but refused for `view` with a pointer to its owner,
    // while --bogus is plainly unknown.
    for (const auto& [args, message] : std::vector<Case>{
             {{"view", "--bogus"}, "unknown option --bogus"},
             {{"session", "--profile", "p"}, "unknown option --profile"},
             {{"view"}, "usage: see `pellora help` (got “view” with the wrong arguments)"},
             {{"image", "make"}, "usage: see `pellora help` (got “image” with the wrong arguments)"},
             {{"session", "more"}, "usage: see `pellora help` (got “session” with the wrong arguments)"},
             {{"view", "a.png", "--count", "3"}, "--count is only for `pellora image generate`."},
             {{"view", "a.png", "--out", "x"}, "--out is only for `pellora visibility ask`."},
             {{"image", "generate", "--prompt", "p", "--count", "-1"}, "--count is a number from 1 to 8."},
             {{"image", "generate"}, "Give the prompt with --prompt \"…\" or --prompt-file <file>."},
             {{"view", "--name"}, "--name needs a value"},
             {{"visibility", "ask"}, "Give --out <folder>: pellora visibility ask --out work/visibility/answers."},
             {{"visibility", "save", "--kind", "ai_answers", "--answers", "a", "--audit=x"},
              "--audit isn't for an AI answers check: the app saves the ask it kept, keyed and dated by that ask. Give "
              "--answers <folder>/answers.json and --next-steps <file>."},
             {{"ask", "/nowhere/q.json"}, "/nowhere/q.json: No such file or directory"},
         }) {
        CliOutput out = output(args);
        // The whole error text is compared, so an extra line or a missing “(usage)” fails as well.
        EXPECT_EQ(out.err, "error: " + message + " (usage)\n");
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(out.exit_code, 2);
    }
    // `--title` is accepted, and ignored, by `session`.
    CliOutput titled = output({"session", "--title", "x"});
    // Exit code 8 is the network error from the dead panel address, which shows that the arguments
    // passed the checks; a refused option would have given 2.
    EXPECT_EQ(titled.exit_code, 8);

    // Without the token the command refuses before it tries the network: the code is “usage”, not
    // “network”. Output to a pipe makes the error JSON, with unused fields present as null.
    CliContext outside = context(false);
    outside.env.erase("PELLORA_AGENT_TOKEN");
    json error = json::parse(output({"session"}, outside).out)["error"];
    EXPECT_EQ(error, (json{{"code", "usage"}, {"message", "Not inside a pellora session terminal."}, {"status", nullptr},
                           {"retryable", false}, {"retry_after_seconds", nullptr}, {"details", nullptr},
                           {"next_action", {{"type", "fix_input"}}}}));
}

TEST(SessionCli, RoutesOtherCommandsToTheBackendCommandLine) {
    pellora::testing::TempDir dir;
    const fs::path bin = dir.path() / "bin", self = dir.path() / "self";
    fs::create_directories(bin);
    CliContext c = context();
    // Canonical, so that the path still names the same file if the temporary directory is itself
    // reached through a symlink.
    c.own_exe = fs::canonical(pellora_alone(self));  // the command itself: passed over
    // The PATH has the command's own directory first, then an empty entry, then `bin`; the search
    // has to get past the first two.
    c.env["PATH"] = self.string() + "::" + bin.string();

    // `bin` is still empty, so the one `pellora` on PATH is the command itself. Handing over to it
    // would start the same search again, hence the usage error.
    auto refused = output({"content", "list"}, c);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err,
              "error: “content” isn't a session command, and this build of the app has no pellora CLI. Session "
              "commands: view, ask, image, skill propose, visibility context, visibility propose, visibility ask, "
              "visibility save --kind ai_answers, session. (usage)\n");

    fs::create_symlink(fake_cli, bin / "pellora");
    // Near misses of session commands belong to the backend: an option between `visibility` and
    // `ask`, `save` without --kind ai_answers, and `skill` with a word other than `propose`. An
    // option with a value before the command, as in `--timeout 5 publish`, is routed too.
    for (const auto& args : std::vector<std::vector<std::string>>{{"content", "list", "--profile", "p"},
                                                                  {"visibility", "--json", "ask"},
                                                                  {"visibility", "save", "--answers", "a"},
                                                                  {"skill", "list"},
                                                                  {"--timeout", "5", "publish"}}) {
        auto outcome = session_cli_main(args, c);
        ASSERT_TRUE(std::holds_alternative<CliRun>(outcome)) << args[0];
        // The link's path is expected as found on PATH, not resolved to the fake program behind
        // it.
        EXPECT_EQ(std::get<CliRun>(outcome).program, bin / "pellora");
    }
}

TEST(SessionCli, ChoosesExitCodes) {
    EXPECT_EQ(cli_exit_code("validation_failed", nullptr), 2);
    EXPECT_EQ(cli_exit_code("name_in_use", 409), 5);
    EXPECT_EQ(cli_exit_code("network", nullptr), 8);
    // A known code outranks the HTTP status: 400 does not turn provider_error into 2. With the
    // unknown code “odd” the status decides, so 409 gives 5, 413 gives 2, and 403 or no status
    // gives 1.
    EXPECT_EQ(cli_exit_code("provider_error", 400), 1);
    EXPECT_EQ(cli_exit_code("odd", 409), 5);
    EXPECT_EQ(cli_exit_code("odd", 403), 1);
    EXPECT_EQ(cli_exit_code("odd", 413), 2);
    EXPECT_EQ(cli_exit_code("odd", nullptr), 1);

    CliContext c = context();
    // A host name is refused as a bad URL although it would reach the same machine; the other
    // tests use the numeric 127.0.0.1.
    c.env["PELLORA_PANEL_URL"] = "http://localhost:1";
    EXPECT_EQ(output({"session"}, c).err,
              "error: Can't reach the pellora app (bad panel URL). Is the session still open? (network)\n");
}

// The real panel endpoint of an open session.
class SessionCliPanel : public ::testing::Test {
protected:
    // Takes the dead context and replaces the folder, panel address and token with those of the
    // live session, so relative paths such as views/a.png resolve inside world.folder.
    CliContext here(bool terminal) {
        CliContext c = context(terminal);
        c.cwd = world.folder;
        c.env["PELLORA_PANEL_URL"] = world.session->panel_addresses().origin;
        c.env["PELLORA_AGENT_TOKEN"] = world.token;
        return c;
    }
    pellora::testing::ToolsWorld world;
};

TEST_F(SessionCliPanel, PrintsTheSessionAsTextOrJson) {
    pellora::testing::write_file(world.folder / "views" / "a.png", "p");
    // The given name “Shot” becomes the view name “shot”, while the message still shows the file
    // name.
    ASSERT_EQ(output({"view", "views/a.png", "--name", "Shot"}, here(true)).out,
              "Showing “a.png” in the pellora panel (view shot).\n");
    CliOutput text = output({"session"}, here(true));
    EXPECT_EQ(text.out, "Session  Launch work (s0123456789ab)\nAgent    Claude Code (a1)\nProject  Brand (p1)\nFolder   " +
                            fs::canonical(world.folder).string() + "\nViews    shot\n");
    CliOutput piped = output({"session"}, here(false));
    json parsed = json::parse(piped.out);
    EXPECT_EQ(parsed["ok"], true);
    EXPECT_EQ(parsed["data"]["views"][0]["name"], "shot");
    // Object keys are written in alphabetical order, so “data” comes before “ok” in the raw text.
    EXPECT_TRUE(piped.out.starts_with("{\"data\":{\"agent\":{"));

    CliOutput missing = output({"view", "views/none.png"}, here(true));
    EXPECT_EQ(missing.exit_code, 4);
}

TEST_F(SessionCliPanel, AsksWithAQuestionFile) {
    pellora::testing::write_file(world.folder / "work" / "bad.json", R"({"questions": [{"id": "a b", "type": "text"}]})");
    pellora::testing::write_file(world.folder / "work" / "broken.json", "{");
    pellora::testing::write_file(world.folder / "work" / "good.json",
                                 R"({"questions": [{"id": "q", "label": "Why?", "type": "text"}]})");
    // One run reports both problems of the question, the space in its id and the absent label, so
    // that they can be fixed together.
    CliOutput bad = output({"ask", "work/bad.json"}, here(true));
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err,
              "error: The question file has problems; fix them and ask again. (validation_failed)\n"
              "  - questions[0].id must be 1-64 letters, digits, '_', '-' or '.'\n"
              "  - questions[0].label is required\n");
    CliOutput broken = output({"ask", "work/broken.json"}, here(true));
    EXPECT_EQ(broken.exit_code, 2);
    // The middle of this message is the parser's own wording, so just its start and end are
    // checked.
    EXPECT_TRUE(broken.err.starts_with("error: work/broken.json is not valid JSON: ")) << broken.err;
    EXPECT_TRUE(broken.err.ends_with(" (usage)\n")) << broken.err;

    CliOutput good = output({"ask", "work/good.json", "--json"}, here(true));
    EXPECT_EQ(good.exit_code, 0);
    // The two refused files used up no number: the first accepted question is still ask-1.
    EXPECT_EQ(json::parse(good.out)["data"]["view"]["name"], "ask-1");
}

// Runs the real `pellora` link as a process; answers its exit status.
int run_link(const fs::path& link, const std::vector<std::string>& args, const std::vector<std::string>& env,
             const fs::path& cwd) {
    // Owns the argument text, starting with the program name. It must be complete before pointers
    // are taken below, since a growing vector may move its strings, and it must outlive the spawn
    // call.
    std::vector<std::string> argv_text{link.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes directory by itself, which leaves the working directory of the test
    // process alone. Its standard output goes to /dev/null, so it sees no terminal there, while
    // error output still shows in the test log.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, link.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A process ended by a signal has no exit status and gives -1, which no real status (0 to 255)
    // can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SessionCliProcess, HandsOtherCommandsOverUnchanged) {
    pellora::testing::TempDir dir;
    const fs::path bin = dir.path() / "bin", tools = dir.path() / "tools", log = dir.path() / "log";
    fs::create_directories(bin);
    fs::create_directories(tools);
    fs::create_symlink(pellora_alone(dir.path() / "app"), bin / "pellora");
    fs::create_symlink(fake_cli, tools / "pellora");
    // The command's own link comes first on PATH and the fake second, so status 3 can come back
    // only if the program recognises itself behind the symlink and searches on.
    std::vector<std::string> env{"PELLORA_PANEL_URL=http://127.0.0.1:1", "PELLORA_AGENT_TOKEN=tok",
                                 "PATH=" + bin.string() + ":" + tools.string() + ":/usr/bin:/bin",
                                 "FAKE_CLI_LOG=" + log.string(), "FAKE_CLI_EXIT=3"};
    EXPECT_EQ(run_link(bin / "pellora", {"content", "list", "--json", "--profile", "p"}, env, dir.path()), 3);
    EXPECT_EQ(pellora::testing::read_file(log / "argv"), "content\nlist\n--json\n--profile\np\n");
    EXPECT_EQ(pellora::testing::read_file(log / "cwd"), fs::canonical(dir.path()).string() + "\n");
    // The session token stays in the environment handed over, beside the unchanged arguments and
    // working directory.
    EXPECT_NE(pellora::testing::read_file(log / "env").find("PELLORA_AGENT_TOKEN=tok\n"), std::string::npos);

    env.push_back("FAKE_CLI_SIGNAL=TERM");
    // The expected 1 is an ordinary exit status; run_link would answer -1 if the process it
    // started had itself died of the signal.
    EXPECT_EQ(run_link(bin / "pellora", {"content", "list"}, env, dir.path()), 1);
}

// A shell in a session terminal, running the real `pellora` link on its PATH.
TEST(SessionCliTerminal, AnswersAnAgentInItsTerminal) {
    pellora::testing::ToolsWorld world;
    ::setenv("SHELL", "/bin/bash", 1);
    ::setenv("HISTFILE", "", 1);
    ::setenv("HOME", world.dir.path().c_str(), 1);
    fs::create_directories(world.data / "bin");
    fs::create_symlink(built_pellora, world.data / "bin" / "pellora");
    {
        // The path is shared with the running app, so it is set under its lock, and before the
        // agent starts, because the shell takes its environment at that point.
        std::lock_guard lock(world.rt->agent_path_lock);
        world.rt->agent_path = "/usr/bin:/bin";
    }
    pellora::testing::write_file(world.folder / "work" / "bad.json", R"({"questions": 1})");
    pellora::testing::write_file(world.folder / "work" / "good.json",
                                 R"({"questions": [{"id": "q", "label": "Why?", "type": "text"}]})");
    auto started = agent_start_body(*world.rt, world.session->id, *decode_start_agent({{"kind", "terminal"}}));
    ASSERT_TRUE(started) << started.error().message;
    auto agent = lookup_running_agent(*world.session, (*started)["id"].get<std::string>());
    ASSERT_TRUE(agent);
    // Reads the output kept so far, not just the newest part, so text from earlier commands can
    // still match.
    auto screen = [&] { return output_snapshot(**agent).kept; };
    // A carriage return is what the Enter key sends to a terminal. The ASSERT leaves just this
    // lambda, not the test.
    auto type = [&](const std::string& line) { ASSERT_TRUE(write_to_agent(**agent, line + "\r")); };
    auto shows = [&](const std::string& text) {
        return pellora::testing::wait_until([&] { return screen().find(text) != std::string::npos; }, 15s);
    };

    // The terminal also echoes the typed line. Splitting the word in two quoted parts keeps
    // “done-help” out of that echo, so a match proves that the shell ran the echo command. The
    // later markers work the same way.
    type("pellora | head -1; echo \"done\"\"-help\"");
    EXPECT_TRUE(shows("pellora — commands for this pellora session")) << screen();
    EXPECT_TRUE(shows("done-help"));
    // The same command twice: straight to the terminal it prints text, and through `cat` it prints
    // JSON.
    type("pellora session; pellora session | cat; echo \"done\"\"-session\"");
    EXPECT_TRUE(shows("Session  Launch work (s0123456789ab)")) << screen();
    EXPECT_TRUE(shows("{\"data\":{\"agent\":{\"id\":\"" + (*started)["id"].get<std::string>()));
    EXPECT_TRUE(shows("done-session"));
    type("pellora view --bogus; echo \"rc\"\"=$?\"");
    EXPECT_TRUE(shows("error: unknown option --bogus (usage)")) << screen();
    EXPECT_TRUE(shows("rc=2"));
    type("pellora ask work/bad.json; echo \"ask\"\"=$?\"");
    EXPECT_TRUE(shows("error: The question file has problems; fix them and ask again. (validation_failed)")) << screen();
    EXPECT_TRUE(shows("  - \"questions\" must be an array"));
    EXPECT_TRUE(shows("ask=2"));
    type("pellora ask work/good.json");
    EXPECT_TRUE(shows("Asked in the pellora panel.")) << screen();
    {
        // The views belong to the session and are read under its lock. One view is expected, since
        // the refused bad.json must leave none behind.
        std::lock_guard lock(world.session->meta_lock);
        ASSERT_EQ(world.session->meta.views.size(), 1u);
        EXPECT_EQ(world.session->meta.views[0].name, "ask-1");
    }
    // The assignment in front holds for this one command, so the shell keeps its working panel
    // address.
    type("PELLORA_PANEL_URL=http://127.0.0.1:1 pellora session; echo \"net\"\"=$?\"");
    EXPECT_TRUE(shows("error: Can't reach the pellora app (Connection refused). Is the session still open? (network)"))
        << screen();
    EXPECT_TRUE(shows("net=8"));
    (*agent)->stop.store(true);
}

}  // namespace
