/*
 * Checks the functions that translate between the agent's JSON lines and the app's own types,
 * without starting a process. Tables cover how a request id gets its kind and how an ack becomes a
 * result or an error; the other tests cover building a command line and finding the catalogue in a
 * program's output. Each call depends on its arguments alone, so the cases can stand in any order.
 */
#include <gtest/gtest.h>

#include "providers/agent_catalog.hpp"
#include "sessions/chat/sidecar_protocol.hpp"

using namespace pellora::sessions;
using nlohmann::json;

TEST(SidecarProtocol, RequestIdKinds) {
    // Thirty-six hyphens pass as a chat id: after "u:" the length and the characters are checked,
    // hex digits or hyphens, but not where the hyphens stand. A "g" in the last place is refused.
    const std::string hyphens(36, '-');
    struct Case {
        std::string id;
        std::optional<std::string> kind;
    } cases[] = {
        {"u:123e4567-e89b-12d3-a456-426614174000", "chat"},
        {"u:123E4567-E89B-12D3-A456-426614174000", "chat"},
        {"u:" + hyphens, "chat"},
        {"u:1234", std::nullopt},
        {"u:123e4567-e89b-12d3-a456-42661417400g", std::nullopt},
        {"job:j0123456789ab", "job"},
        {"retry:a.b:c-d_e", "retry"},
        {"continue:x", "continue"},
        {"job:", std::nullopt},
        {"answer:v01234567", "answer"},
        {"answer:v0123.4567", std::nullopt},
        {"saved:v01234567:0", "saved"},
        {"saved:v01234567:12", "saved"},
        {"saved:v01234567", std::nullopt},
        {"saved:v01234567:x", std::nullopt},
        {"skill:my-skill:3", "skill"},
        {"comment:c_1:9", "comment"},
        {"other:x", std::nullopt},
        {"", std::nullopt},
    };
    // The rest of an id is checked by kind: "retry" takes dots and colons, "answer" refuses a dot,
    // and "saved" needs a number after a second colon.
    for (const auto& c : cases) EXPECT_EQ(request_id_kind(c.id), c.kind) << c.id;
}

// An ack succeeds only if "ok" is the boolean true; the string "yes" is a refusal. Some codes are
// renamed, as bad_request to usage and closing to not_running, some pass unchanged, and an unknown
// one such as "weird" becomes agent_error. A message that is missing or isn't text gives the
// standard sentence.
TEST(SidecarProtocol, AcksBecomeResultsOrMappedErrors) {
    struct Case {
        json ack;
        // Empty means an error is expected. That differs from JSON null, which is the result of a
        // successful ack that carries none.
        std::optional<json> result;
        std::string_view code;
        std::string message;
    } cases[] = {
        {{{"t", "ack"}, {"id", "c-1"}, {"ok", true}, {"result", {{"n", 1}}}}, json{{"n", 1}}, "", ""},
        {{{"t", "ack"}, {"id", "c-1"}, {"ok", true}}, json(nullptr), "", ""},
        {{{"t", "ack"}, {"id", "c-1"}, {"ok", false}}, std::nullopt, "agent_error", "The pellora agent refused that."},
        {{{"ok", false}, {"error", {{"code", "bad_request"}, {"message", "x"}}}}, std::nullopt, "usage", "x"},
        {{{"ok", false}, {"error", {{"code", "closing"}, {"message", "m"}}}}, std::nullopt, "not_running", "m"},
        {{{"ok", false}, {"error", {{"code", "not_found"}, {"message", 5}}}}, std::nullopt, "not_found",
         "The pellora agent refused that."},
        {{{"ok", false}, {"error", {{"code", "unknown_op"}}}}, std::nullopt, "unknown_op", "The pellora agent refused that."},
        {{{"ok", false}, {"error", {{"code", "no_provider"}, {"message", "none"}}}}, std::nullopt, "no_provider", "none"},
        {{{"ok", false}, {"error", {{"code", "unsupported"}, {"message", "u"}}}}, std::nullopt, "unsupported", "u"},
        {{{"ok", "yes"}, {"error", {{"code", "weird"}, {"message", "w"}}}}, std::nullopt, "agent_error", "w"},
    };
    for (const auto& c : cases) {
        auto got = ack_result(c.ack);
        if (c.result) {
            ASSERT_TRUE(got) << c.ack;
            EXPECT_EQ(*got, *c.result);
        } else {
            ASSERT_FALSE(got) << c.ack;
            EXPECT_EQ(got.error().code, c.code) << c.ack;
            EXPECT_EQ(got.error().message, c.message) << c.ack;
        }
    }
}

TEST(SidecarProtocol, CommandsKeepTheBridgesIdAndOp) {
    // The payload tries to replace all three of the bridge's own fields. Only entryId may get
    // through, or the ack could no longer be matched to its command.
    json line = command_line("c-7", "snapshot", {{"id", "mine"}, {"op", "other"}, {"t", "x"}, {"entryId", 3}});
    EXPECT_EQ(line, (json{{"t", "cmd"}, {"id", "c-7"}, {"op", "snapshot"}, {"entryId", 3}}));
    // A payload that isn't an object has no members to merge, so the array leaves just the three
    // fields.
    EXPECT_EQ(command_line("c-1", "abort", json::array({1})), (json{{"t", "cmd"}, {"id", "c-1"}, {"op", "abort"}}));
    // nlohmann::json keeps object keys sorted by default, so entryId comes before id, op and t.
    EXPECT_EQ(line.dump().find("\"entryId\""), line.dump().find('{') + 1) << "keys come out sorted";
}

TEST(AgentCatalog, ReadsTheCatalogueLineOnly) {
    using pellora::providers::parse_agent_catalog;
    // Plain text and a JSON array come before the catalogue and are passed over. The unknown
    // member "extra" is ignored, and "bare" shows that an id alone is enough for a provider.
    auto read = parse_agent_catalog(
        "starting up\n[1,2]\n"
        R"({"t":"catalog","providers":[{"id":"anthropic","name":"Anthropic","signIn":true,"models":[)"
        R"({"id":"claude","contextWindow":200000,"maxTokens":64000,"reasoning":true,"input":["text","image"],)"
        R"("thinkingLevels":["low","high"],"extra":1}]},{"id":"bare"}]})"
        "\n");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_TRUE((*read)[0].sign_in);
    EXPECT_EQ((*read)[0].models[0].context_window, 200000u);
    EXPECT_EQ((*read)[0].models[0].thinking_levels, (std::vector<std::string>{"low", "high"}));
    EXPECT_TRUE((*read)[1].models.empty()) << "a provider without models has none";

    EXPECT_FALSE(parse_agent_catalog(R"({"t":"catalog","providers":[{"id":"a","id":"b"}]})"))
        << "a member given twice makes the catalogue unreadable";
    // An id of the wrong type fails the whole catalogue and isn't skipped as a single bad entry.
    EXPECT_FALSE(parse_agent_catalog(R"({"t":"catalog","providers":[{"id":5}]})"));
    EXPECT_FALSE(parse_agent_catalog("no catalogue here\n"));
    auto model_without_levels = parse_agent_catalog(R"({"t":"catalog","providers":[{"id":"p","models":[{"id":"m"}]}]})");
    ASSERT_TRUE(model_without_levels);
    EXPECT_TRUE((*model_without_levels)[0].models[0].thinking_levels.empty());
}
