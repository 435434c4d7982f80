// The account bridge: the native side's request to the interface, its wait
// and deadline, the reply command, and the failures of unsuccessful replies.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/random.hpp"
#include "visibility/account_bridge.hpp"
#include "visibility_fixture.hpp"

namespace pellora::visibility {
namespace {

using nlohmann::json;
using sessions::AccountReply;

// An interface stand-in: whatever `answer` does with each account request,
// on the thread that emitted it.
class AnsweringSink final : public platform::EventSink {
public:
    // Left empty, this gives no answer: emit then only records the request, and the caller waits
    // out its deadline.
    std::function<void(const json&)> answer;
    std::vector<json> requests;

    void emit(std::string_view event, const json& payload) override {
        // The runtime can send other events through the same sink; dropping them keeps
        // requests.size() a count of account requests alone.
        if (event != "visibility://account") return;
        requests.push_back(payload);
        if (answer) answer(payload);
    }
};

struct BridgeFixture : ::testing::Test {
    pt::TempDir data;
    // Shared with the runtime, so a test can set `answer` after the runtime exists. Members
    // initialize in declaration order, so `data` and `sink` have to stay above `rt`, whose
    // initializer uses both.
    std::shared_ptr<AnsweringSink> sink = std::make_shared<AnsweringSink>();
    std::shared_ptr<sessions::SessionRuntime> rt =
        sessions::SessionRuntime::create({data.path(), sink, std::nullopt, std::nullopt});

    // The final 1 makes setenv replace a value inherited from the environment, so the timings
    // below don't depend on the machine's settings.
    void SetUp() override { ::setenv("PELLORA_ACCOUNT_DEADLINE_MS", "300", 1); }
    void TearDown() override { ::unsetenv("PELLORA_ACCOUNT_DEADLINE_MS"); }

    // Counts the requests still waiting for a reply. It takes the lock because replies may arrive
    // on another thread.
    std::size_t pending() {
        std::lock_guard lock(rt->account_requests.lock);
        return rt->account_requests.pending.size();
    }
};

TEST_F(BridgeFixture, AQuickReplyIsTakenAndTheRequestCarriesItsFields) {
    // This reply is delivered from inside emit, so the request has to be registered before it is
    // emitted; registered afterwards, the delivery would find nothing and return false.
    sink->answer = [&](const json& request) {
        EXPECT_TRUE(deliver_account_reply(*rt, request["reqId"].get<std::string>(), {200, json{{"version", 3}}}));
    };
    auto settings = request_account_call(*rt, AccountOp::Settings, "user-1", "proj_1", std::nullopt, 20);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->status, 200);
    EXPECT_EQ(settings->body, (json{{"version", 3}}));

    auto saved = request_account_call(*rt, AccountOp::Save, "user-2", "proj_2", json{{"kind", "ai_answers"}}, 90);
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(sink->requests.size(), 2u);
    const json& first = sink->requests[0];
    EXPECT_EQ(first["reqId"].get<std::string>().size(), 32u);
    EXPECT_TRUE(core::is_lower_hex(first["reqId"].get<std::string>()));
    // Comparing the whole dump also catches an unexpected extra field. Plain json sorts its keys,
    // so the order in the literal doesn't matter, and the random reqId is copied from the request
    // itself.
    EXPECT_EQ(first.dump(), json({{"op", "settings"}, {"projectId", "proj_1"}, {"reqId", first["reqId"]}, {"userId", "user-1"}}).dump());
    EXPECT_FALSE(first.contains("body"));
    EXPECT_EQ(sink->requests[1]["op"], "save");
    EXPECT_EQ(sink->requests[1]["body"], (json{{"kind", "ai_answers"}}));
    EXPECT_NE(sink->requests[1]["reqId"], first["reqId"]);
    // A taken reply removes its entry, so neither call leaves one behind.
    EXPECT_EQ(pending(), 0u);
}

TEST_F(BridgeFixture, NoReplyEndsAtTheDeadlineAndALateReplyIsRefused) {
    std::string req_id;
    // Keeps the id without replying, so that the late delivery below can name a request that
    // really existed.
    sink->answer = [&](const json& request) { req_id = request["reqId"].get<std::string>(); };
    auto started = std::chrono::steady_clock::now();
    auto result = request_account_call(*rt, AccountOp::Save, "user-1", "proj_1", json::object(), 90);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, 503);
    EXPECT_EQ(result.error().body["error"]["code"], "account_unavailable");
    EXPECT_EQ(result.error().body["error"]["message"],
              "pellora couldn’t reach your account: open the pellora app, signed in as the person this session "
              "belongs to, and try again.");
    // The lower bound is the 300 ms set by the fixture; the upper one leaves room for a slow
    // machine and still catches a wait that hardly ends.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(pending(), 0u);
    // The entry went away at the deadline, so a late success isn't reported as delivered to a
    // caller who was already told 503.
    EXPECT_FALSE(deliver_account_reply(*rt, req_id, {201, json::object()}));
}

TEST_F(BridgeFixture, AReplyFromAnotherThreadWakesTheWaitingCaller) {
    // Declared outside the callback so that the thread outlives emit and can be joined by the
    // test.
    std::thread replier;
    sink->answer = [&](const json& request) {
        // The id is copied into the thread because `request` is only a reference to the emitter's
        // payload. The 50 ms pause gives the caller time to start waiting and stays well under the
        // 300 ms deadline.
        replier = std::thread([this, id = request["reqId"].get<std::string>()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(deliver_account_reply(*rt, id, {422, std::nullopt}));
            EXPECT_FALSE(deliver_account_reply(*rt, id, {200, std::nullopt}));  // a second reply finds nothing
        });
    };
    auto result = request_account_call(*rt, AccountOp::Settings, "user-1", "proj_1", std::nullopt, 20);
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    replier.join();
    // A value means that a reply came, not that it was a success: the 422 is handed to the caller
    // as it is.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 422);
    EXPECT_FALSE(result->body.has_value());
}

// `status` and `body` are the reply given in; `code`, `http`, `message` and `details` are what the
// failure must hold. `http` differs from `status` only where no answer came, 0 becoming 503.
struct FailureCase {
    const char* name;
    std::uint16_t status;
    std::optional<json> body;
    const char* code;
    std::uint16_t http;
    const char* message;
    json details;
};

TEST(AccountCallFailure, MapsEachReplyToItsFailure) {
    // The pairs pin the precedence: a message in the body beats the generic one, and details beat
    // issues. A code with a capital or a dash is replaced by api_error, as is a missing or
    // non-object body.
    const FailureCase cases[] = {
        {"no answer", 0, std::nullopt, "network", 503,
         "Couldn’t save the check: pellora can’t reach its server. Try again when the computer is online.", nullptr},
        {"signed out", 401, json{{"error", "session_required"}}, "authentication_required", 401,
         "Couldn’t save the check: the person is signed out of pellora, or signed in as someone else. They sign in "
         "again in the app.",
         nullptr},
        {"issues", 422, json{{"error", "invalid_snapshot"}, {"message", "The check is wrong."}, {"issues", {"a", "b"}}},
         "invalid_snapshot", 422, "The check is wrong.", json{{"issues", {"a", "b"}}}},
        {"details win over issues", 409, json{{"error", "stale"}, {"details", {{"latest", 4}}}, {"issues", {"a"}}},
         "stale", 409, "Couldn’t save the check (HTTP 409).", json{{"latest", 4}}},
        {"capital letter", 422, json{{"error", "Bad_code"}}, "api_error", 422, "Couldn’t save the check (HTTP 422).",
         nullptr},
        {"dash", 422, json{{"error", "bad-code"}}, "api_error", 422, "Couldn’t save the check (HTTP 422).", nullptr},
        {"no body", 500, std::nullopt, "api_error", 500, "Couldn’t save the check (HTTP 500).", nullptr},
        {"list body", 502, json::array({1}), "api_error", 502, "Couldn’t save the check (HTTP 502).", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the phrase that follows "Couldn’t " in the generic messages.
        auto result = account_call_failure(c.status, c.body, "save the check");
        EXPECT_EQ(result.status, c.http);
        EXPECT_EQ(result.body["ok"], false);
        EXPECT_EQ(result.body["error"]["code"], c.code);
        EXPECT_EQ(result.body["error"]["message"], c.message);
        // A nullptr in the table is JSON null. Reading a missing key of a non-const object also
        // yields null, so this accepts an absent `details` as well as a null one.
        EXPECT_EQ(result.body["error"]["details"], c.details);
    }
}

}  // namespace
}  // namespace pellora::visibility
