#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "sessions/panel/tool_actions.hpp"
#include "sessions/panel/tool_result.hpp"
#include "panel/tools_fixture.hpp"

using nlohmann::json;
using namespace pellora::sessions;

namespace {

TEST(ToolResult, WritesTheFailureForm) {
    ToolResult big = tool_error("payload_too_large", "Too big.", 413);
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body.dump(),
              R"({"error":{"code":"payload_too_large","details":null,"message":"Too big.","next_action":{"type":"fix_input"},)"
              R"("retry_after_seconds":null,"retryable":false,"status":413},"ok":false})");
    ToolResult taken = tool_error("name_in_use", "Taken.", 409, json{{"file", "x"}});
    EXPECT_EQ(taken.body["error"]["next_action"]["type"], "none");
    EXPECT_EQ(taken.body["error"]["retryable"], false);
    EXPECT_EQ(taken.body["error"]["details"], (json{{"file", "x"}}));
    EXPECT_EQ(tool_error("usage", "Bad.", 400).body["error"]["next_action"]["type"], "fix_input");
    EXPECT_EQ(tool_ok(json{{"a", 1}}).body.dump(), R"({"data":{"a":1},"ok":true})");
}

TEST(ToolResult, MapsFailureKindsAndResetTimes) {
    struct Case {
        const char* kind;
        std::uint16_t status;
    };
    for (auto [kind, status] : {Case{"declined", 422}, Case{"signed_out", 409}, Case{"no_provider", 409},
                                Case{"key_rejected", 409}, Case{"unreachable", 502}, Case{"limit_reached", 429},
                                Case{"timeout", 500}, Case{"provider_error", 500}}) {
        ToolResult result = tool_error_from_failure(Failure{kind, "Why.", std::nullopt, std::nullopt, 1});
        EXPECT_EQ(result.status, status) << kind;
        EXPECT_EQ(result.body["error"]["code"], kind);
        EXPECT_EQ(result.body["error"]["message"], "Why.");
        EXPECT_EQ(result.body["error"]["retry_after_seconds"], nullptr);
    }
    const std::uint64_t now = pellora::core::now_millis();
    auto later = tool_error_from_failure(Failure{"limit_reached", "Used up.", 429, now + 90'500, now});
    EXPECT_EQ(later.body["error"]["retry_after_seconds"], 90);
    EXPECT_EQ(later.body["error"]["retryable"], false);
    auto passed = tool_error_from_failure(Failure{"limit_reached", "Used up.", std::nullopt, now - 5'000, now});
    EXPECT_EQ(passed.body["error"]["retry_after_seconds"], 0);

    json value = failure_to_json(Failure{"unreachable", "Gone.", std::nullopt, 77u, 5});
    EXPECT_EQ(value.dump(), R"({"at":5,"kind":"unreachable","message":"Gone.","resetAt":77})");
}

TEST(ToolActions, DispatchesAskAndViewAndRefusesTheRest) {
    pellora::testing::ToolsWorld w;
    json unknown = run_tool_action(w.session, "a1", json{{"action", "session"}});
    EXPECT_EQ(unknown["status"], 400);
    EXPECT_EQ(unknown["body"]["error"]["message"], "The pellora tool has no action “session”.");
    json empty = run_tool_action(w.session, "a1", json{{"args", 5}});
    EXPECT_EQ(empty["body"]["error"]["message"], "The pellora tool has no action “”.");

    // A file relative to the session, whatever the working folder is.
    pellora::testing::write_file(w.folder / "views" / "shot.png", "png");
    json shown = run_tool_action(w.session, "a1", json{{"action", "view"}, {"args", {{"file", "views/shot.png"}}}});
    EXPECT_EQ(shown["status"], 200) << shown;
    EXPECT_EQ(shown["body"]["data"]["view"]["kind"], "image");
    EXPECT_EQ(shown["body"]["data"]["view"]["file"], "views/shot.png");

    json asked = run_tool_action(w.session, "a1", json{{"action", "ask"}, {"args", {{"form", {{"questions", json::array()}}}}}});
    EXPECT_EQ(asked["status"], 400);
    EXPECT_EQ(asked["body"]["error"]["code"], "validation_failed");
}

}  // namespace
