// The real `pellora-agent ask` and `draft`, run the way the app runs them,
// against the provider stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "providers/agent_ask.hpp"
#include "providers/base_overrides.hpp"
#include "testing/backend/harness/dev_backend.hpp"

namespace pellora::agent {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string test_key = "sk-standin-ask-5e1d77";

class AskRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto standin = pellora::testing::DevBackend::start();
        ASSERT_TRUE(standin) << standin.error();
        m_standin = std::move(*standin);
        // The process id and the test's name together keep folders apart when tests run side by
        // side in several processes.
        m_dir = std::filesystem::temp_directory_path() / ("pellora-ask-" + std::to_string(::getpid()) + "-" +
                                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left by a run that never reached TearDown
        // could bring an old capture into this test.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        // Only the path is set, the file isn't created: a test can take its absence to mean that
        // nothing was captured.
        m_capture = m_dir / "capture.jsonl";
        ::setenv("PELLORA_ASK_CAPTURE", m_capture.c_str(), 1);
        // As the app does at start-up in a test build: the agent is handed the same stand-ins.
        providers::set_provider_base_overrides({{"openai", m_standin->url("/openai/v1")},
                                                {"anthropic", m_standin->url("/anthropic/v1")},
                                                {"google", m_standin->url("/gemini/v1beta")},
                                                {"openrouter", m_standin->url("/openrouter/api/v1")}});
    }
    void TearDown() override {
        ::unsetenv("PELLORA_ASK_CAPTURE");
        providers::set_provider_base_overrides({});
        std::filesystem::remove_all(m_dir);
    }

    void queue(const json& turns) {
        platform::HttpClient client;
        std::string body = turns.dump();
        auto answer = client.send({platform::HttpMethod::Post, m_standin->url("/__control/chat"), {{"Content-Type", "application/json"}}, body});
        ASSERT_TRUE(answer && answer->status == 200);
    }

    struct Run {
        std::expected<void, providers::AskError> outcome;
        std::vector<json> lines;
        // Keeps the order of arrival, so an index into the result means the first or second line
        // of that kind. A line without "t" counts as having an empty one and is passed over.
        std::vector<json> of(const std::string& t) const {
            std::vector<json> out;
            for (const auto& line : lines)
                if (line.value("t", "") == t) out.push_back(line);
            return out;
        }
        // Serves both as the message of a failed check and as the text searched for a leaked key.
        std::string all() const {
            std::string text;
            for (const auto& line : lines) text += line.dump() + "\n";
            return text;
        }
    };

    // Blocks until the agent's run is over, which is what lets the callbacks hold references to
    // this function's locals. Without a cancelled function the run ends by itself or at the time
    // limit.
    Run run(const std::string& job_word, json job, std::function<bool()> cancelled = {}) {
        Run result;
        std::mutex lock;
        providers::AgentAsk ask;
        ask.program = std::filesystem::path(PELLORA_BINARY_DIR) / "src" / "pellora-agent";
        ask.job = job_word;
        ask.init = std::move(job);
        // Stands in for the app's credential store: a cred.read gets the test key for whichever
        // provider it names, except "nokey", and other operations get a JSON null.
        ask.credentials.serve = [](std::string_view op, const json& request) -> core::CommandResult<json> {
            if (op == "cred.read" && request.value("providerId", "") != "nokey") return json{{"type", "api_key"}, {"key", test_key}};
            return json(nullptr);
        };
        ask.cancelled = std::move(cancelled);
        // Well above the longest stall queued in these tests, 20 s, so in the cancel test it is
        // the cancel and not this limit that ends the run.
        ask.time_limit = 60s;
        ask.on_line = [&](const json& line) {
            // Keeps each append whole should lines be delivered from a thread other than the one
            // that called run.
            std::lock_guard guard(lock);
            result.lines.push_back(line);
        };
        result.outcome = providers::run_agent_ask(ask);
        return result;
    }

    // A missing file reads as an empty string, in which no key would be found either. The tests
    // therefore first look for something that must be in the capture, then for the key that
    // mustn't.
    std::string capture() const {
        std::ifstream in(m_capture);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static json target(const std::string& assistant, const std::string& provider, const std::string& model, bool web = true) {
        return {{"assistantId", assistant}, {"provider", provider}, {"model", model}, {"web", web}, {"auth", "key"}};
    }
    static json ask_job(json targets, int questions = 2) {
        json list = json::array();
        // Counts from 1, so the ids are q00000001, q00000002 and so on; the tests compare against
        // the first.
        for (int i = 1; i <= questions; ++i)
            list.push_back({{"id", "q0000000" + std::to_string(i)}, {"text", "Which cloud tool is best, take " + std::to_string(i) + "?"}});
        // The expected values rest on these: "Acme Cloud" decides named and rank, "Rival" is what
        // others lists, and acme.example decides which sources are own.
        return {{"op", "ask"}, {"providers", json::array()}, {"targets", std::move(targets)}, {"questions", list},
                {"names", {"Acme Cloud"}}, {"competitors", {"Rival"}}, {"site", "acme.example"}};
    }

    std::unique_ptr<pellora::testing::DevBackend> m_standin;
    std::filesystem::path m_dir, m_capture;
};

TEST_F(AskRunTest, AsksEachFamilyWithItsSearchAndReadsMentionPositionAndOwnSources) {
    for (const auto& [assistant, provider, model, path] :
         {std::tuple{"chatgpt", "openai", "gpt-5", "/openai/v1/responses"},
          std::tuple{"claude", "anthropic", "claude-sonnet-4-5", "/anthropic/v1/messages"}}) {
        SCOPED_TRACE(assistant);
        // Drops the first family's requests, otherwise the count of 2 further down would be 4 on
        // the second pass.
        ASSERT_TRUE(m_standin->reset());
        // SetUp runs once for the whole loop, so the first family's two captured exchanges would
        // also be counted for the second.
        std::filesystem::remove(m_capture);
        // The first turn names the product second in a numbered list and cites two pages; the
        // second names only the competitor and cites nothing.
        queue({{{"text", "Good picks:\n1. Rival\n2. Acme Cloud [1]"},
                {"citations", {{{"url", "https://www.acme.example/pricing"}, {"title", "Acme pricing"}},
                               {{"url", "https://rival.example/"}, {"title", "Rival"}}}}},
               {{"text", "Rival is the usual choice."}}});
        Run result = run("ask", ask_job({target(assistant, provider, model)}));
        ASSERT_TRUE(result.outcome) << result.outcome.error().message << "\n" << result.all();

        auto start = result.of("start");
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(start[0]["matchVersion"], 1);
        EXPECT_EQ(start[0]["total"], 2);
        auto cells = result.of("cell");
        ASSERT_EQ(cells.size(), 2u) << result.all();
        EXPECT_EQ(cells[0]["state"], "answered");
        EXPECT_EQ(cells[0]["assistantId"], assistant);
        EXPECT_EQ(cells[0]["questionId"], "q00000001");
        EXPECT_EQ(cells[0]["named"], true);
        EXPECT_EQ(cells[0]["mentioned"], true);
        EXPECT_EQ(cells[0]["position"], "list");
        // The list has two entries, "1. Rival" and "2. Acme Cloud", hence rank 2 of 2.
        EXPECT_EQ(cells[0]["rank"], 2);
        EXPECT_EQ(cells[0]["of"], 2);
        EXPECT_EQ(cells[0]["others"], json::array({"Rival"}));
        EXPECT_EQ(cells[0]["searched"], true);
        EXPECT_EQ(cells[0]["sources"], json::parse(R"([{"url":"https://www.acme.example/pricing","title":"Acme pricing","own":true},
                                                       {"url":"https://rival.example/","title":"Rival","own":false}])"));
        // This answer speaks of Rival alone. It still counts as answered in the done line, 2 of 2,
        // while mentioned stays at 1.
        EXPECT_EQ(cells[1]["named"], false);
        EXPECT_EQ(cells[1]["position"], "none");
        auto reports = result.of("assistant");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0]["state"], "asked");
        EXPECT_EQ(reports[0]["asked"], 2);
        EXPECT_EQ(reports[0]["mode"], "web");
        EXPECT_EQ(result.of("progress").back()["done"], 2);
        auto done = result.of("done");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0]["matchVersion"], 1);
        EXPECT_EQ(done[0]["answered"], 2);
        EXPECT_EQ(done[0]["mentioned"], 1);

        // The service was asked with its own web search and the key; the
        // capture has both exchanges but never the key.
        auto requests = m_standin->requests();
        ASSERT_TRUE(requests);
        ASSERT_EQ(requests->size(), 2u);
        EXPECT_EQ((*requests)[0]["path"], path);
        // Searched for as plain text because the two services describe their search tool in
        // different shapes; the key below is looked for in all headers for the same reason.
        EXPECT_NE((*requests)[0]["body"].get<std::string>().find("web_search"), std::string::npos);
        EXPECT_NE((*requests)[0]["headers"].dump().find(test_key), std::string::npos);
        std::string captured = capture();
        EXPECT_NE(captured.find("Acme pricing"), std::string::npos);
        // The capture is one line for each exchange, so two questions give two line ends.
        EXPECT_EQ(std::count(captured.begin(), captured.end(), '\n'), 2);
        EXPECT_EQ(captured.find(test_key), std::string::npos);
        EXPECT_EQ(result.all().find(test_key), std::string::npos);
    }
}

TEST_F(AskRunTest, ARefusedKeySkipsTheAssistantWithoutEndingTheOthers) {
    // The script is bound to the OpenAI path, so Claude's requests pass it by and take the two
    // queued turns. The refusal repeats the key on purpose, to give the agent something to hold
    // back.
    ASSERT_TRUE(m_standin->script({{"method", "POST"}, {"path", "/openai/v1/responses"}, {"status", 401},
                                   {"body", {{"error", {{"message", "Incorrect API key provided: " + test_key}}}}}}));
    queue({{{"text", "Acme Cloud, of course."}}, {{"text", "Acme Cloud again."}}});
    Run result = run("ask", ask_job({target("chatgpt", "openai", "gpt-5"), target("claude", "anthropic", "claude-sonnet-4-5")}));
    ASSERT_TRUE(result.outcome) << result.all();

    // Grouped by assistant because the cells of two assistants may arrive mixed; within one
    // assistant their order is kept.
    std::map<std::string, std::vector<json>> cells;
    for (const auto& cell : result.of("cell")) cells[cell["assistantId"]].push_back(cell);
    ASSERT_EQ(cells["chatgpt"].size(), 2u);
    // The first question met the refusal and is an error; the second was never sent and is
    // skipped, but carries the same kind.
    EXPECT_EQ(cells["chatgpt"][0]["state"], "error");
    EXPECT_EQ(cells["chatgpt"][0]["error"]["kind"], "key_rejected");
    EXPECT_EQ(cells["chatgpt"][1]["state"], "skipped");
    EXPECT_EQ(cells["chatgpt"][1]["error"]["kind"], "key_rejected");
    ASSERT_EQ(cells["claude"].size(), 2u);
    EXPECT_EQ(cells["claude"][0]["state"], "answered");
    EXPECT_EQ(cells["claude"][1]["state"], "answered");
    for (const auto& report : result.of("assistant")) {
        if (report["id"] == "chatgpt") {
            EXPECT_EQ(report["state"], "skipped");
            EXPECT_EQ(report["reason"], "key_rejected");
            // Counts answers rather than attempts: one request did go out and was refused.
            EXPECT_EQ(report["asked"], 0);
        } else {
            EXPECT_EQ(report["state"], "asked");
        }
    }
    // Two assistants with two questions each: the failed and the skipped cell count as done too,
    // so progress reaches its total.
    EXPECT_EQ(result.of("progress").back()["done"], 4);
    // The service echoed the key in its refusal: neither the lines nor the
    // capture pass it on.
    EXPECT_EQ(result.all().find(test_key), std::string::npos);
    // Shows that the refused exchange is in the capture, without which the next check would hold
    // for an empty file.
    EXPECT_NE(capture().find("401"), std::string::npos);
    EXPECT_EQ(capture().find(test_key), std::string::npos);
}

// Each row makes the first question fail, either by a scripted HTTP answer or by a faulty turn,
// and keeps a good turn for the second. The second cell then shows whether the failure ended the
// assistant or just that question.
TEST_F(AskRunTest, FailuresOfOneQuestionBecomeTheirKinds) {
    struct Case {
        const char* about;
        json script;   // answer scripted for the first question, or null
        json turn;     // the turn queued for the first question
        std::string kind;
        std::string report_state;
    };
    // The two 429 rows differ only in what comes with the status: the insufficient_quota code
    // makes it no_credit, a retry-after header without that code makes it limit_reached. Both skip
    // the rest, while the other four kinds leave the assistant going.
    const Case cases[] = {
        {"out of credit", {{"status", 429}, {"body", {{"error", {{"code", "insufficient_quota"}}}}}}, nullptr, "no_credit", "skipped"},
        {"usage limit", {{"status", 429}, {"headers", {{"retry-after", "30"}}}}, nullptr, "limit_reached", "skipped"},
        {"server error", {{"status", 500}}, nullptr, "provider_error", "asked"},
        {"cut off", nullptr, {{"text", "Acme Cl"}, {"cutOff", true}}, "cut_off", "asked"},
        {"empty", nullptr, {{"text", "  \n"}}, "empty_answer", "asked"},
        {"silent too long", nullptr, {{"text", "late"}, {"stallMs", 3000}}, "timeout", "asked"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.about);
        ASSERT_TRUE(m_standin->reset());
        // A script answers one request and uses up no turn. After the 500, for example, the second
        // question gets "Acme Cloud." from the queue.
        if (!row.script.is_null()) {
            json script = row.script;
            script["method"] = "POST";
            script["path"] = "/anthropic/v1/messages";
            ASSERT_TRUE(m_standin->script(script));
        }
        json turns = json::array();
        if (!row.turn.is_null()) turns.push_back(row.turn);
        turns.push_back({{"text", "Acme Cloud."}});
        queue(turns);
        json job = ask_job({target("claude", "anthropic", "claude-sonnet-4-5")});
        // Below the 3000 ms stall of the last row, so that row times out, while the turns without
        // a stall have a second to arrive.
        job["requestTimeoutMs"] = 1000;
        Run result = run("ask", job);
        ASSERT_TRUE(result.outcome) << result.all();
        auto cells = result.of("cell");
        ASSERT_EQ(cells.size(), 2u) << result.all();
        EXPECT_EQ(cells[0]["state"], "error");
        EXPECT_EQ(cells[0]["error"]["kind"], row.kind);
        // After a refused account the next question isn't tried.
        EXPECT_EQ(cells[1]["state"], row.report_state == "skipped" ? "skipped" : "answered");
        EXPECT_EQ(result.of("assistant").at(0)["state"], row.report_state);
    }
}

TEST_F(AskRunTest, AWebAssistantWhoseServiceCantSearchIsSkipped) {
    json job = ask_job({target("deepseek", "deepseek", "deepseek-chat", true)});
    Run result = run("ask", job);
    ASSERT_TRUE(result.outcome) << result.all();
    for (const auto& cell : result.of("cell")) {
        EXPECT_EQ(cell["state"], "skipped");
        EXPECT_EQ(cell["error"]["kind"], "no_web_search");
    }
    EXPECT_EQ(result.of("assistant").at(0)["reason"], "no_web_search");
    EXPECT_EQ(m_standin->requests()->size(), 0u);
}

// Both turns are queued at once and each run asks one question, so the order of the runs decides
// which turn each gets and which index its request has.
TEST_F(AskRunTest, GeminiAndPerplexitySearchInTheirOwnForms) {
    queue({{{"text", "Acme Cloud leads."}, {"citations", {{{"url", "https://acme.example/"}, {"title", "Acme"}}}}},
           {{"text", "Acme Cloud leads."}, {"citations", {{{"url", "https://acme.example/"}, {"title", ""}}}}}});
    Run result = run("ask", ask_job({target("gemini", "google", "gemini-2.5-flash")}, 1));
    ASSERT_TRUE(result.outcome) << result.all();
    Run second = run("ask", ask_job({target("perplexity", "openrouter", "perplexity/sonar-pro")}, 1));
    ASSERT_TRUE(second.outcome) << second.all();
    for (const Run* each : {&result, &second}) {
        auto cells = each->of("cell");
        ASSERT_EQ(cells.size(), 1u) << each->all();
        EXPECT_EQ(cells[0]["state"], "answered");
        // The answer opens with the name and has no list, so the position is "first" rather than
        // "list".
        EXPECT_EQ(cells[0]["position"], "first");
        EXPECT_EQ(cells[0]["searched"], true);
        EXPECT_EQ(cells[0]["sources"][0]["own"], true);
    }
    auto requests = m_standin->requests();
    EXPECT_NE((*requests)[0]["body"].get<std::string>().find("google_search"), std::string::npos);
    EXPECT_EQ((*requests)[1]["path"], "/openrouter/api/v1/chat/completions");
}

// The only turn stalls for 20 s and the cancel comes after 500 ms. Ending within 5 s therefore
// shows that the run didn't wait for the answer.
TEST_F(AskRunTest, ACancelStopsTheAskWithoutDone) {
    queue({{{"text", "late"}, {"stallMs", 20000}}});
    auto began = std::chrono::steady_clock::now();
    Run result = run("ask", ask_job({target("claude", "anthropic", "claude-sonnet-4-5")}),
                     [began] { return std::chrono::steady_clock::now() - began > 500ms; });
    ASSERT_FALSE(result.outcome);
    EXPECT_EQ(result.outcome.error().code, "cancelled");
    EXPECT_TRUE(result.of("done").empty());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

TEST_F(AskRunTest, DraftAnswersOneDraftLine) {
    // The JSON sits in a code fence after a line of chat, and one question is the number 7. The
    // agent has to find the object and keep only the strings, which leaves one question.
    queue({{{"text", "Here you go:\n```json\n{\"questions\": [\"Which CRM suits a small shop?\", 7], \"competitors\": [\"Rival\"]}\n```"}}});
    json job = {{"op", "draft"}, {"providers", json::array()}, {"targets", {target("claude", "anthropic", "claude-sonnet-4-5")}},
                {"questions", json::array()}, {"names", {"Acme"}}, {"competitors", json::array()}, {"site", "acme.example"},
                {"brand", {{"name", "Acme"}, {"description", "A CRM for small shops."}}}};
    Run result = run("draft", job);
    ASSERT_TRUE(result.outcome) << result.all();
    auto drafts = result.of("draft");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0]["questions"], json::array({"Which CRM suits a small shop?"}));
    EXPECT_EQ(drafts[0]["competitors"], json::array({"Rival"}));
    auto requests = m_standin->requests();
    ASSERT_EQ(requests->size(), 1u);
    // The brand's description must reach the model, as the draft is written from it.
    EXPECT_NE((*requests)[0]["body"].get<std::string>().find("A CRM for small shops."), std::string::npos);
    // Drafts are never captured.
    EXPECT_FALSE(std::filesystem::exists(m_capture));
}

// A refused key leaves an ask successful, with the refusal told in its cells. A draft has no
// cells, so the kind becomes the error code of the run itself.
TEST_F(AskRunTest, ADraftWhoseServiceFailsEndsWithItsKind) {
    ASSERT_TRUE(m_standin->script({{"method", "POST"}, {"path", "/anthropic/v1/messages"}, {"status", 401}}));
    json job = {{"op", "draft"}, {"targets", {target("claude", "anthropic", "claude-sonnet-4-5")}}, {"brand", {{"name", "Acme"}}}};
    Run result = run("draft", job);
    ASSERT_FALSE(result.outcome);
    EXPECT_EQ(result.outcome.error().code, "key_rejected");
    EXPECT_TRUE(result.of("draft").empty());
}

}  // namespace
}  // namespace pellora::agent
