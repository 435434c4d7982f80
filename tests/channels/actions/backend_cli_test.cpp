/*
 * Checks how a backend command line program is run and how its output becomes answers, errors and
 * results for the agent. The process tests write small shell scripts into a temporary folder, run
 * them through run_backend_cli with a fixed environment, and compare the parsed data or the error
 * object that comes back. The other tests call the helpers around such a run directly: reading a
 * reply, giving an error its status, deriving mutation ids and building flag arguments.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "channels/actions/backend_cli.hpp"
#include "sessions/process_tree.hpp"

using namespace pellora::channels;
using nlohmann::json;
using pellora::testing::TempDir;

namespace {

// A shell script standing in for the backend command line.
std::filesystem::path fake_cli(const TempDir& dir, std::string_view name, std::string_view script) {
    auto path = dir.path() / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. That must happen before the script runs, since a file still open for writing can't be
    // executed.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

BackendCommand command_for(const std::filesystem::path& program, const TempDir& dir) {
    // PATH has to be here because the scripts call env, sort, tr and sleep by bare name.
    return {program, {{"PATH", "/usr/bin:/bin"}, {"PELLORA_OUTPUT", "json"}}, dir.path()};
}

}  // namespace

TEST(BackendCli, TheAnswerIsTheLastLineThatIsJson) {
    struct Case {
        const char* output;
        // The value is the reply's data, the error side its error object, both as plain JSON.
        std::expected<json, json> answer;
    };
    const json no_answer = {{"code", "internal"}, {"message", "The pellora CLI gave no answer."}};
    // The last line that parses as JSON decides. "plain words" is skipped and the reply above it
    // counts, but 42 does parse, so it hides the good reply before it and the result is no_answer.
    // A missing data field gives null, and an "ok" that isn't a boolean is no reply at all.
    const Case cases[] = {
        {"log line\nmore log\n{\"ok\":true,\"data\":{\"id\":\"c1\"}}\n", json{{"id", "c1"}}},
        {"{\"ok\":true,\"data\":1}\nplain words", json(1)},
        {"{\"ok\":true,\"data\":1}\n42\n", std::unexpected(no_answer)},
        {"{\"ok\":true,\"data\":2}", json(2)},
        {"{\"ok\":true,\"data\":3}\r\n", json(3)},
        {"", std::unexpected(no_answer)},
        {"{\"ok\":true}\n", json()},
        {"{\"ok\":\"yes\",\"data\":1}\n", std::unexpected(no_answer)},
        {"{\"ok\":false,\"error\":{\"code\":\"not_found\",\"status\":404}}\n",
         std::unexpected(json{{"code", "not_found"}, {"status", 404}})},
    };
    for (const auto& c : cases) EXPECT_EQ(read_cli_reply(c.output), c.answer) << c.output;
}

TEST(BackendCli, RunsTheProgramWithExactlyItsEnvironmentInTheWorkingFolder) {
    TempDir dir;
    // The noise line shows that output before the reply is tolerated. tr turns the line breaks of
    // the environment listing into spaces, because a raw line break would split the JSON reply in
    // two.
    auto program = fake_cli(dir, "pellora",
                            R"X(echo noise; printf '{"ok":true,"data":{"args":"%s","cwd":"%s","env":"%s"}}\n' "$*" "$PWD" "$(env | sort | tr '\n' ' ')")X");
    auto answer = run_backend_cli(command_for(program, dir), {"content", "list", "--search", "-starts with a dash"});
    ASSERT_TRUE(answer) << answer.error().dump();
    // The shell joins its arguments with spaces in `$*`, so this proves their text and order, not
    // where one ends and the next begins.
    EXPECT_EQ((*answer)["args"], "content list --search -starts with a dash");
    EXPECT_EQ((*answer)["cwd"], dir.path().string());
    // Nothing of the test's own environment (which has HOME) comes along.
    const std::string env = (*answer)["env"];
    // A search instead of a full comparison, since the shell may add variables of its own such as
    // PWD. Sorting puts PATH directly before PELLORA_OUTPUT, which makes this piece predictable.
    EXPECT_NE(env.find("PATH=/usr/bin:/bin PELLORA_OUTPUT=json "), std::string::npos) << env;
    EXPECT_EQ(env.find("HOME="), std::string::npos) << env;
}

TEST(BackendCli, FailuresOfTheRunAreErrorObjects) {
    TempDir dir;
    auto missing = run_backend_cli(command_for(dir.path() / "absent", dir), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (json{{"code", "internal"}, {"message", "Couldn’t run the pellora CLI: No such file or directory"}}));

    // The reply is read in spite of exit status 3. It has no error field, so the error is null
    // JSON and not the "gave no answer" object.
    auto refused = run_backend_cli(command_for(fake_cli(dir, "refuses", R"(echo '{"ok":false}'; exit 3)"), dir), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), json());
}

TEST(BackendCli, AHangEndsAtTheTimeLimitWithItsWholeProcessGroup) {
    TempDir dir;
    auto pid_file = dir.path() / "child.pid";
    // Like `pellora` handing on to `pellora-cli`: the child that keeps the
    // output open is the one that hangs.
    auto program = fake_cli(dir, "hangs", "sleep 600 & echo $! > " + pid_file.string() + "; wait");
    auto started = std::chrono::steady_clock::now();
    auto answer = run_backend_cli(command_for(program, dir), {}, std::chrono::milliseconds(300));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), (json{{"code", "timeout"},
                                    {"message", "The pellora backend didn’t answer in time. Retrying the same call is safe."}}));
    // Ended at the limit, not with the child's 600 s (a busy machine may
    // take a while to run the end itself).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
    // This relies on the script having written the id within the 300 ms limit. stoi stops at the
    // line break that echo adds.
    pid_t child = std::stoi(pellora::testing::read_file(pid_file));
    // A zombie left to a parent that doesn't reap counts as ended.
    EXPECT_TRUE(pellora::sessions::still_running({child}).empty()) << "the hanging child still runs";
}

TEST(BackendCli, BackendErrorsReachTheAgentWithTheirOwnStatusOrAsBadGateway) {
    struct Case {
        json error;
        std::string code, message;
        std::uint16_t status;
    };
    // A status is taken over when it is an integer that fits an error, such as 404 or 400. The
    // number 200, the float 404.0 and the string "404" all become 502, and a missing code or
    // message gets the default text.
    const Case cases[] = {
        {{{"code", "not_found"}, {"message", "No such content."}, {"status", 404}, {"details", {{"id", "c1"}}}},
         "not_found", "No such content.", 404},
        {{{"status", 200}}, "internal", "The pellora backend refused this.", 502},
        {{{"status", 404.0}}, "internal", "The pellora backend refused this.", 502},
        {{{"status", "404"}}, "internal", "The pellora backend refused this.", 502},
        {json(), "internal", "The pellora backend refused this.", 502},
        {{{"code", "usage"}, {"message", "Bad flag."}, {"status", 400}}, "usage", "Bad flag.", 400},
    };
    for (const auto& c : cases) {
        auto result = backend_error_result(c.error);
        EXPECT_EQ(result.status, c.status) << c.error;
        EXPECT_EQ(result.body["error"]["code"], c.code);
        EXPECT_EQ(result.body["error"]["message"], c.message);
        EXPECT_EQ(result.body["error"]["next_action"]["type"], c.status == 400 ? "fix_input" : "none");
    }
    // Details of the backend's error are handed through unchanged.
    EXPECT_EQ(backend_error_result(cases[0].error).body["error"]["details"], (json{{"id", "c1"}}));
}

TEST(BackendCli, MutationIdsAreVersion5UuidsOfSessionAgentCallAndStep) {
    auto id = mutation_id("s1", "a1", "call-1", "save");
    ASSERT_EQ(id.size(), 36u);
    // In the 36-character text form, index 14 holds the version digit and index 19 the variant,
    // whose top bits 10 leave 8, 9, a or b.
    EXPECT_EQ(id[14], '5');
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
    EXPECT_EQ(id, mutation_id("s1", "a1", "call-1", "save"));
    EXPECT_NE(id, mutation_id("s1", "a1", "call-2", "save"));
    EXPECT_NE(id, mutation_id("s1", "a1", "call-1", "save/media/0"));
    // An empty call id is accepted and still gives a repeatable id.
    EXPECT_EQ(mutation_id("s1", "a1", "", "save"), mutation_id("s1", "a1", "", "save"));
}

TEST(BackendCli, FlagArgumentsSkipBlankValuesAndKeepTextsAsGiven) {
    std::vector<std::string> args;
    push_flag_arg(args, "body", "  keep my spaces ");
    push_flag_arg(args, "title", "   ");
    push_flag_arg(args, "type", 5);
    // Unlike push_flag_arg, which drops the blank title and the number 5 above, the list form
    // keeps an empty entry as "--label=".
    push_flag_args(args, "label", {"a b", ""});
    EXPECT_EQ(args, (std::vector<std::string>{"--body=  keep my spaces ", "--label=a b", "--label="}));
    // Entries that aren't strings are dropped while empty and padded ones stay. A value that isn't
    // an array gives an empty list.
    EXPECT_EQ(json_string_list(json::parse(R"(["a", 1, "", " b "])")), (std::vector<std::string>{"a", "", " b "}));
    EXPECT_TRUE(json_string_list("a").empty());
}
