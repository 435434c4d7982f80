/*
 * Checks what is recorded about a turn after it ran: why it failed and how many tokens it used.
 * classify_turn_failure adds a failure to an entry in place. The usage functions receive running
 * totals from the agent and append the differences to usage.jsonl, keeping the last totals in
 * memory between calls. A run start has to be recorded before the usage that should carry its
 * submission id.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "sessions/chat/token_usage.hpp"
#include "sessions/chat/turn_failure.hpp"

using namespace pellora::sessions;
using nlohmann::json;
using pellora::testing::read_file;
using pellora::testing::TempDir;

namespace {

// Builds the smallest entry that counts as failed: a model message that stopped with "error" and
// names its provider.
json errored(std::string provider, std::string error) {
    return {{"id", "e1"},
            {"model", json::array({{{"stopReason", "error"}, {"provider", provider}, {"errorMessage", error}}})}};
}

TEST(TurnFailure, ErrorTextsBecomeFailuresInThePersonsWords) {
    // 100 characters longer than the 300 of an error text that a message keeps.
    const std::string long_text(400, 'x');
    struct Case {
        std::string provider, error, kind;
        std::optional<int> status;
        std::string message_start;
    } cases[] = {
        {"anthropic", R"(429: {"error":{"message":"slow down"}})", "limit_reached", 429, "Anthropic’s limit"},
        {"anthropic", "401 nope", "key_rejected", 401, "Anthropic rejected the key"},
        {"openai", "fetch failed", "unreachable", std::nullopt, "Couldn’t reach OpenAI. Check your connection and retry."},
        {"openai", "Socket Hang Up while reading", "unreachable", std::nullopt, "Couldn’t reach OpenAI."},
        {"pq-zz", long_text, "provider_error", std::nullopt, "pq-zz: " + std::string(300, 'x')},
        {"openai", "4290 odd", "provider_error", std::nullopt, "OpenAI: 4290 odd"},
    };
    // A status is taken from a leading three-digit number only if no further digit follows: "429:"
    // and "401 " give one, "4290 odd" doesn't. Connection errors are recognised whatever their
    // case, and an unknown provider is shown by its id.
    for (const auto& c : cases) {
        json entry = errored(c.provider, c.error);
        classify_turn_failure(entry, nullptr);
        ASSERT_TRUE(entry.contains("failure")) << c.error;
        const json& failure = entry["failure"];
        EXPECT_EQ(failure["kind"], c.kind) << c.error;
        EXPECT_EQ(failure["provider"], c.provider);
        EXPECT_EQ(failure.contains("status") ? std::optional<int>(failure["status"].get<int>()) : std::nullopt, c.status)
            << c.error;
        // rfind with position 0 tests for a prefix, so the table needs to give only the start of
        // each message.
        EXPECT_EQ(failure["message"].get<std::string>().rfind(c.message_start, 0), 0u) << failure["message"];
    }
    json cut = errored("pq-zz", long_text);
    classify_turn_failure(cut, nullptr);
    // The prefix check would also accept an uncut text; the exact size, 7 + 300 = 307, shows the
    // cut.
    EXPECT_EQ(cut["failure"]["message"].get<std::string>().size(), std::string("pq-zz: ").size() + 300);

    // No error, no messages, a "model" that isn't a list, and an entry that isn't an object: each
    // has to come back unchanged and without throwing.
    for (json untouched : {json{{"model", json::array({{{"stopReason", "stop"}}})}}, json{{"model", json::array()}},
                           json{{"model", "x"}}, json("text")}) {
        json before = untouched;
        classify_turn_failure(untouched, nullptr);
        EXPECT_EQ(untouched, before);
    }
}

// The numbers are running totals for the agent process, not the use of one turn.
json usage_event(std::uint64_t input, std::uint64_t output, double cost) {
    return {{"type", "usage_changed"},
            {"usage", {{"models", {{"gpt-5", {{"input", input}, {"output", output}, {"cost", {{"total", cost}}}}}}}}}};
}

std::vector<json> lines_of(const std::filesystem::path& folder) {
    std::vector<json> out;
    std::istringstream in(read_file(folder / "usage.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

TEST(TokenUsage, ChangesAreAppendedAsIncrementsAcrossAnAppRestart) {
    TempDir dir;
    const auto folder = dir.path() / "agents" / "a000001";
    // The totals are kept for the whole test process, so what an earlier test left behind is
    // dropped first.
    forget_usage_totals();
    record_run_start(folder, {{"type", "run_start"}, {"inputs", {"u:first"}}});
    record_usage_changed(folder, usage_event(100, 10, 0.5));
    record_usage_changed(folder, usage_event(100, 10, 0.5));  // unchanged: no line
    record_usage_changed(folder, usage_event(150, 30, 0.75));
    auto lines = lines_of(folder);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["submissionId"], "u:first");
    EXPECT_EQ(lines[1]["input"], 50);
    EXPECT_EQ(lines[1]["output"], 20);
    // 0.75 - 0.5 is exact in binary, so the costs can be compared for equality.
    EXPECT_EQ(lines[1]["cost"], 0.25);
    EXPECT_EQ(lines[1]["total"], (json{{"cacheRead", 0}, {"cacheWrite", 0}, {"cost", 0.75}, {"input", 150}, {"output", 30}}));

    forget_usage_totals();  // the application starts again
    // With memory empty, the base is the last total in the file: 170 - 150 = 20. The submission id
    // was held in memory only, so it is null now.
    record_usage_changed(folder, usage_event(170, 30, 0.8));
    lines = lines_of(folder);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["input"], 20) << "the difference to the file's last total";
    EXPECT_TRUE(lines[2]["submissionId"].is_null());

    record_usage_changed(folder, usage_event(5, 1, 0.01));  // a new agent process counts from zero
    lines = lines_of(folder);
    ASSERT_EQ(lines.size(), 4u);
    // 5 is below the last total of 170, so the whole count is taken as new and no negative
    // difference is written.
    EXPECT_EQ(lines[3]["input"], 5);
    EXPECT_EQ(lines[3]["output"], 1);

    // An input that is an object and not an id is recorded as its JSON text.
    record_run_start(folder, {{"type", "run_start"}, {"inputs", {{{"n", 1}}}}});
    record_usage_changed(folder, usage_event(6, 1, 0.01));
    EXPECT_EQ(lines_of(folder).back()["submissionId"], "{\"n\":1}");
}

TEST(TokenUsage, AnUnreadableFileGivesEmptyTotals) {
    TempDir dir;
    // A folder without a usage file gives no totals and no error.
    EXPECT_TRUE(load_usage_totals(dir.path()).empty());
    // The first line isn't JSON and is skipped, the second gives 7, and the invalid bytes end the
    // reading before the 9.
    pellora::testing::write_file(dir.path() / "usage.jsonl",
                                 "not json\n{\"model\":\"m\",\"total\":{\"input\":7}}\n\xff\xfe\n{\"model\":\"m\",\"total\":{\"input\":9}}\n");
    auto totals = load_usage_totals(dir.path());
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals["m"].input, 7u) << "reading stops at a line that is not UTF-8";
}

}  // namespace
