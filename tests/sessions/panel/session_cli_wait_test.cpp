/*
 * Tests how the command line waits for image jobs and for visibility asks, without real waiting in
 * all but the last test. A ScriptedServer plays the panel with a list of answers, and FakeWait
 * supplies the clock, the pauses and the place for progress lines. The command pauses, polls the
 * panel with the id from its first answer, prints what is new, and goes on until the job ends, the
 * panel is lost or thirty minutes have passed. The result then arrives as a CliOutput, apart from
 * the progress lines. The last test runs the whole command through session_cli_main.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scripted_server.hpp"
#include "sessions/panel/session_cli.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using pellora::testing::ScriptedServer;
using namespace pellora::sessions;

namespace {

// Wall time in milliseconds, fixed so that the seconds left until a `resetAt` come out the same on
// each run. It is separate from the steady clock that measures the wait.
constexpr std::uint64_t wall_now = 1'800'000'000'000;

// A clock that moves only when the command sleeps, by `step` a pause, and the
// progress lines and pauses the command asked for.
struct FakeWait {
    // `step` is how far the clock moves, whatever pause was asked for. The default equals the 700
    // ms the command asks for; a step of minutes reaches the time limit in a few polls.
    explicit FakeWait(std::chrono::milliseconds step = 700ms) : step(step) {}
    std::chrono::milliseconds step;
    std::chrono::steady_clock::time_point at{};
    std::vector<std::string> lines;
    std::vector<std::chrono::milliseconds> pauses;

    // The callbacks hold a pointer to this object, so it must stay in place and outlive the WaitIo
    // it returns.
    WaitIo io() {
        return {[this] { return at; },
                [this](std::chrono::milliseconds pause) {
                    // Records the pause that was asked for, not `step`, so a test can check the
                    // polling rate even when time jumps.
                    pauses.push_back(pause);
                    at += step;
                },
                [] { return wall_now; }, [this](std::string_view line) { lines.emplace_back(line); }};
    }
};

ScriptedServer::Answer ok(json data) { return {200, {{"ok", true}, {"data", std::move(data)}}}; }

// A null `count` leaves the key out altogether, while a null `failure` is sent as null. Both forms
// reach the command in these tests.
json job(std::string state, std::vector<std::string> files, json count = 4, json failure = nullptr) {
    json out = {{"state", std::move(state)}, {"files", files}, {"failure", std::move(failure)}};
    if (!count.is_null()) out["count"] = std::move(count);
    return out;
}

ScriptedServer::Answer images(json the_job) { return ok({{"job", std::move(the_job)}, {"view", {{"id", "v1"}}}}); }

// The first answer to an image request, handed to the waiting code as if the request had just been
// made. Its view supplies the id to poll and the title “Cover” used in the messages.
const json started = {{"view", {{"id", "v1"}, {"name", "cover"}, {"title", "Cover"}}},
                      {"message", "Generating 4 in the panel as “Cover”."}};

// Starts at the waiting stage, so the requests the panel records are polls and nothing else.
CliOutput wait_for_images(ScriptedServer& panel, FakeWait& wait, bool json_mode = false) {
    return cli_image_generate(json_mode, true, panel.url(), "token", started, wait.io());
}

// Works for JSON mode alone, where errors go to standard output; in text mode `out` is empty on an
// error and the parse would throw.
json error_of(const CliOutput& out) { return json::parse(out.out)["error"]; }

// The second poll brings three files at once and the third repeats them with a fourth. Files
// already reported must not be printed again, so the four lines count up from 1 to 4 across two
// polls.
TEST(ImageWait, ReportsEveryFileOnceInOrderAndTheResult) {
    ScriptedServer panel({images(job("running", {})), images(job("running", {"work/images/c-1.png", "work/images/c-2.png",
                                                                             "work/images/c-3.png"})),
                        images(job("done", {"work/images/c-1.png", "work/images/c-2.png", "work/images/c-3.png",
                                            "work/images/c-4.png"}))});
    FakeWait wait;
    CliOutput out = wait_for_images(panel, wait);
    EXPECT_EQ(wait.lines, (std::vector<std::string>{
                              "Generating 4 in the panel as “Cover”.\n", "1 of 4 ready · work/images/c-1.png\n",
                              "2 of 4 ready · work/images/c-2.png\n", "3 of 4 ready · work/images/c-3.png\n",
                              "4 of 4 ready · work/images/c-4.png\n"}));
    EXPECT_EQ(out.out, "Made 4 in the panel as “Cover”: work/images/c-1.png, work/images/c-2.png, work/images/c-3.png, "
                       "work/images/c-4.png\n");
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.exit_code, 0);
    // A pause before every poll, each asking for the view the job fills.
    EXPECT_EQ(wait.pauses, std::vector<std::chrono::milliseconds>(3, 700ms));
    for (const auto& request : panel.bodies()) EXPECT_EQ(request, (json{{"cmd", "image_status"}, {"view", "v1"}}));
}

TEST(ImageWait, AJobDoneBeforeTheFirstPollPrintsItAllAtOnceAsJson) {
    ScriptedServer panel({images(job("done", {"a.png", "b.png"}, 2))});
    FakeWait wait;
    CliOutput out = wait_for_images(panel, wait, true);
    // The start message plus one line for each of the two files, though both arrived in a single
    // poll. In JSON mode these lines still go to the progress output, which keeps `out` parseable.
    EXPECT_EQ(wait.lines.size(), 3u);
    EXPECT_EQ(wait.lines[2], "2 of 2 ready · b.png\n");
    json printed = json::parse(out.out);
    EXPECT_EQ(printed["ok"], true);
    EXPECT_EQ(printed["data"]["job"]["files"], (json{"a.png", "b.png"}));
    // The result carries the full view from the first answer, with name and title, not the poll's
    // view, which holds just an id.
    EXPECT_EQ(printed["data"]["view"], started["view"]);
    EXPECT_EQ(out.exit_code, 0);
}

TEST(ImageWait, EndsOfAJobBecomeTheirErrorsAndExitCodes) {
    // This limit was reset five seconds before the fixed wall time. The wait is expected as 0, not
    // as a negative number or null.
    const json past_reset = {{"kind", "limit_reached"}, {"message", "OpenAI’s limit for this key is used up (429)."},
                             {"resetAt", wall_now - 5000}};
    // 90,500 ms ahead becomes 90 whole seconds: the half second is dropped.
    const json future_reset = {{"kind", "limit_reached"}, {"message", "Used up."}, {"resetAt", wall_now + 90'500}};
    struct Case {
        json last_job;
        std::string code;
        std::string message;
        int exit_code;
        json retry_after;
    };
    // The count of files made is added to the failure's own message, so two files out of four give
    // “2 of 4 made (a.png, b.png).” A failure without details falls back to provider_error. An
    // unknown state such as “odd” is treated as failed, and a state that isn't text as an internal
    // error.
    for (const auto& c : std::vector<Case>{
             {job("failed", {"a.png", "b.png"}, 4,
                  {{"kind", "unreachable"}, {"message", "Couldn’t reach OpenAI (timed out). Check your connection and retry."}}),
              "unreachable",
              "Couldn’t reach OpenAI (timed out). Check your connection and retry. 2 of 4 made (a.png, b.png).", 8, nullptr},
             {job("failed", {}, 3, nullptr), "provider_error", "The image request failed. 0 of 3 made.", 1, nullptr},
             {job("failed", {}, 1, past_reset), "limit_reached",
              "OpenAI’s limit for this key is used up (429). 0 of 1 made.", 6, 0},
             {job("failed", {}, 1, future_reset), "limit_reached", "Used up. 0 of 1 made.", 6, 90},
             {job("cancelled", {"a.png"}, 3), "cancelled",
              "[pellora] You cancelled “Cover” in the panel. 1 of 3 made. Don’t retry unless they ask.", 5, nullptr},
             {job("interrupted", {}, 2), "interrupted", "“Cover” stopped when pellora closed. 0 of 2 made; nothing was retried.",
              1, nullptr},
             {job("odd", {}, 2, {{"kind", "declined"}, {"message", "No."}}), "declined", "No. 0 of 2 made.", 2, nullptr},
             {{{"state", 7}, {"files", json::array()}}, "internal", "The panel lost track of these images.", 1, nullptr},
         }) {
        SCOPED_TRACE(c.message);
        ScriptedServer panel({images(c.last_job)});
        FakeWait wait;
        CliOutput out = wait_for_images(panel, wait, true);
        EXPECT_EQ(out.exit_code, c.exit_code);
        json error = error_of(out);
        EXPECT_EQ(error["code"], c.code);
        EXPECT_EQ(error["message"], c.message);
        // Holds for all these cases, even an unreachable provider or a limit with a known reset
        // time: the job has ended, and the error does not invite an automatic retry.
        EXPECT_EQ(error["retryable"], false);
        EXPECT_EQ(error["retry_after_seconds"], c.retry_after);
        EXPECT_EQ(error["status"], nullptr);
        EXPECT_EQ(error["next_action"], (json{{"type", "none"}}));
        // The job is passed on exactly as the panel sent it, so a caller can still read its files
        // after a failure.
        EXPECT_EQ(error["details"], (json{{"job", c.last_job}, {"view", started["view"]}}));
    }
}

TEST(ImageWait, CancelledInTextModeGoesToErrorOutput) {
    ScriptedServer panel({images(job("cancelled", {}, 2))});
    FakeWait wait;
    CliOutput out = wait_for_images(panel, wait);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "error: [pellora] You cancelled “Cover” in the panel. 0 of 2 made. Don’t retry unless "
                       "they ask. (cancelled)\n");
    EXPECT_EQ(out.exit_code, 5);
}

// Without a count the job still succeeds. The progress line prints the absent value as “null”,
// while the final sentence falls back to 0 even though a file was made.
TEST(ImageWait, AMissingCountShowsNullAndCountsZero) {
    ScriptedServer panel({images(job("done", {"a.png"}, nullptr))});
    FakeWait wait;
    CliOutput out = wait_for_images(panel, wait);
    EXPECT_EQ(wait.lines.back(), "1 of null ready · a.png\n");
    EXPECT_EQ(out.out, "Made 0 in the panel as “Cover”: a.png\n");
}

TEST(ImageWait, GivesUpOnlyAfterThirtyMinutesStillRunning) {
    {
        // Ten-minute pauses: still running at 20 minutes, then at 40.
        ScriptedServer panel({images(job("running", {"a.png"}))});
        // Polls fall at 10, 20, 30 and 40 minutes. Exactly 30 is not yet over the limit, which is
        // why four requests are expected and not three. The single scripted answer serves them
        // all.
        FakeWait wait(10min);
        CliOutput out = wait_for_images(panel, wait, true);
        EXPECT_EQ(panel.bodies().size(), 4u);
        EXPECT_EQ(out.exit_code, 8);
        json error = error_of(out);
        EXPECT_EQ(error["code"], "timeout");
        EXPECT_EQ(error["message"], "“Cover” is still generating after 30 minutes. Check it with the panel.");
        EXPECT_EQ(error["retryable"], false);
        EXPECT_EQ(error["details"]["view"], started["view"]);
    }
    {
        // A state that ends past the limit is still the job's own result.
        ScriptedServer panel({images(job("running", {})), images(job("done", {"a.png"}, 1))});
        // The polls come at 20 and 40 minutes. The second is past the limit but brings “done”, so
        // the job's state has to be looked at before the clock.
        FakeWait wait(20min);
        EXPECT_EQ(wait_for_images(panel, wait).exit_code, 0);
    }
}

TEST(ImageWait, ALostAppOrARefusedPollEndsTheWait) {
    {
        // Status 0 stands for an answer that isn't valid HTTP. This error can be retried, unlike
        // the timeout, and points to the folder because files may already have been made.
        ScriptedServer panel({images(job("running", {"a.png"})), {0, nullptr}});
        FakeWait wait;
        CliOutput out = wait_for_images(panel, wait, true);
        EXPECT_EQ(out.exit_code, 8);
        EXPECT_EQ(error_of(out)["message"], "Lost the pellora app (bad response). Images made so far are in work/images/.");
        EXPECT_EQ(error_of(out)["retryable"], true);
    }
    {
        ScriptedServer panel({{200, {{"ok", false}, {"error", {{"code", "not_found"}, {"message", "No images view “v1”."}}}}}});
        FakeWait wait;
        CliOutput out = wait_for_images(panel, wait, true);
        EXPECT_EQ(out.exit_code, 4);
        // The panel's own error is passed on with the HTTP status added and no other fields filled
        // in. The status is 200, so it is “ok” being false that marks the refusal, and the code
        // that gives exit 4.
        EXPECT_EQ(error_of(out), (json{{"code", "not_found"}, {"message", "No images view “v1”."}, {"status", 200}}));
    }
    {
        // The body is JSON but holds no error object, so the message is built from the HTTP
        // status.
        ScriptedServer panel({{500, "oops"}});
        FakeWait wait;
        CliOutput out = wait_for_images(panel, wait, true);
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_EQ(error_of(out)["message"], "The pellora app answered with HTTP 500.");
    }
}

ScriptedServer::Answer ask(json data) { return ok(std::move(data)); }
json running(int done) { return {{"state", "running"}, {"done", done}, {"total", 3}}; }

// The ask has its own id, “k1”, and the polls must name that id rather than a view.
CliOutput wait_for_ask(ScriptedServer& panel, FakeWait& wait, bool json_mode = false) {
    return cli_visibility_ask(json_mode, true, panel.url(), "token", {{"askId", "k1"}, {"message", "Asking 3 questions."}},
                              wait.io());
}

// The counts 0, 1, 1, 1, 3 give three lines: a repeat prints nothing, and the jump from 1 to 3 is
// not filled in with a 2. The final “done” answer adds no progress line, just the result.
TEST(AskWait, PrintsProgressOnlyWhenItMovesAndTheResult) {
    ScriptedServer panel({ask(running(0)), ask(running(1)), ask(running(1)), ask(running(1)), ask(running(3)),
                        ask({{"state", "done"}, {"done", 3}, {"total", 3}, {"answered", 3}, {"mentioned", 1},
                             {"file", "work/v/answers.json"}})});
    FakeWait wait;
    CliOutput out = wait_for_ask(panel, wait);
    EXPECT_EQ(wait.lines, (std::vector<std::string>{"Asking 3 questions.\n", "0 of 3\n", "1 of 3\n", "3 of 3\n"}));
    EXPECT_EQ(out.out, "3 answers asked: 3 counted, 1 mention the product. Wrote work/v/answers.json\n");
    EXPECT_EQ(out.exit_code, 0);
    for (const auto& request : panel.bodies()) EXPECT_EQ(request, (json{{"cmd", "visibility_ask_status"}, {"ask", "k1"}}));
}

TEST(AskWait, FinishedAsksAndTheirTails) {
    const json early = {{"code", "limit_reached"}, {"message", "The engine stopped."}};
    struct Case {
        json data;
        std::string text;
    };
    // The first case has both `free` and a failure, and the note about the limits wins over “It
    // stopped early”. With neither, the sentence ends without a full stop. Absent numbers print as
    // null, and an absent file name as answers.json.
    for (const auto& c : std::vector<Case>{
             {{{"state", "done"}, {"total", 2}, {"answered", 0}, {"mentioned", 0}, {"free", true}, {"failure", early}},
              "2 answers asked: 0 counted, 0 mention the product. Wrote answers.json. No answer came back, so this ask "
              "doesn’t count against the limits."},
             {{{"state", "done"}, {"total", 2}, {"answered", 1}, {"mentioned", 1}, {"file", "a.json"}, {"failure", early}},
              "2 answers asked: 1 counted, 1 mention the product. Wrote a.json. It stopped early: The engine stopped."},
             {{{"state", "done"}}, "null answers asked: null counted, null mention the product. Wrote answers.json"},
         }) {
        ScriptedServer panel({ask(c.data)});
        FakeWait wait;
        EXPECT_EQ(wait_for_ask(panel, wait).out, c.text + "\n");
    }
}

TEST(AskWait, FailedTimedOutAndLostAsks) {
    {
        const json data = {{"state", "failed"}, {"failure", {{"code", "no_questions"}, {"message", "No questions saved."}}}};
        ScriptedServer panel({ask(data)});
        FakeWait wait;
        CliOutput out = wait_for_ask(panel, wait, true);
        // The code from the failure picks the exit code, here 7 for no_questions, and the panel's
        // whole answer is kept as the details.
        EXPECT_EQ(out.exit_code, 7);
        EXPECT_EQ(error_of(out), (json{{"code", "no_questions"}, {"message", "No questions saved."}, {"status", nullptr},
                                       {"retryable", false}, {"retry_after_seconds", nullptr}, {"details", data},
                                       {"next_action", {{"type", "none"}}}}));
    }
    {
        // A state that is neither running nor done ends the wait as a failure, even when it is
        // unknown and gives no reason. Polling on would last until the time limit.
        ScriptedServer panel({ask({{"state", "stopped"}})});
        FakeWait wait;
        CliOutput out = wait_for_ask(panel, wait);
        EXPECT_EQ(out.err, "error: The ask failed. (provider_error)\n");
        EXPECT_EQ(out.exit_code, 1);
    }
    {
        ScriptedServer panel({ask(running(1))});
        // The first poll comes at 16 minutes and the second at 32, past the limit.
        FakeWait wait(16min);
        CliOutput out = wait_for_ask(panel, wait, true);
        EXPECT_EQ(out.exit_code, 8);
        json error = error_of(out);
        EXPECT_EQ(error["message"], "The ask is still running after 30 minutes. Run the same command again to keep "
                                    "waiting; it never starts a second ask.");
        // Retrying is offered here, unlike for images, because running the same command again
        // joins the ask in progress instead of starting another.
        EXPECT_EQ(error["retryable"], true);
        EXPECT_EQ(error["next_action"], (json{{"type", "wait_and_retry"}}));
        EXPECT_EQ(error["details"], running(1));
    }
    {
        ScriptedServer panel({{0, nullptr}});
        FakeWait wait;
        CliOutput out = wait_for_ask(panel, wait);
        EXPECT_EQ(out.err, "error: Lost the pellora app while waiting (bad response). The ask may still be "
                           "running: run the same command again to wait for it; that never starts a second one. (network)\n");
        EXPECT_EQ(out.exit_code, 8);
    }
}

// Covers the step the other tests skip: the command sends its own request, takes the view id from
// the answer and goes on to wait. No FakeWait is involved, so one scripted poll keeps the test
// short.
TEST(ImageWait, TheCommandWaitsAfterItsFirstAnswer) {
    ScriptedServer panel({ok(started), images(job("done", {"work/images/cover-1.png"}, 1))});
    CliContext context;
    context.cwd = "/tmp";
    context.env = {{"PELLORA_PANEL_URL", panel.url()}, {"PELLORA_AGENT_TOKEN", "t"}};
    context.stdout_is_terminal = true;
    auto outcome = session_cli_main({"image", "generate", "--prompt", "cover", "--name", "cover"}, context);
    ASSERT_TRUE(std::holds_alternative<CliOutput>(outcome));
    EXPECT_EQ(std::get<CliOutput>(outcome).out, "Made 1 in the panel as “Cover”: work/images/cover-1.png\n");
    auto requests = panel.bodies();
    // Exactly two requests, one to start and one to poll, so the job was started once and polling
    // stopped at “done”.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["cmd"], "image_generate");
    EXPECT_EQ(requests[1], (json{{"cmd", "image_status"}, {"view", "v1"}}));
}

}  // namespace
