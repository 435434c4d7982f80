/*
 * Checks how choose_assistants turns provider records, the agent's provider entries and a model
 * catalogue into one choice for each of six assistants. The helpers build these inputs in memory;
 * a record and its entry belong together through the record's id, which entry copies into both
 * record_id and the credential. The tests then take one assistant's row out of the result and look
 * at its availability, model, reason and route. They start without records and go on to model
 * choice, record status and the cases where the record's own list or the catalogue changes the
 * candidates.
 */
#include <gtest/gtest.h>

#include "providers/assistants/assistants.hpp"
#include "providers/registry.hpp"

using namespace pellora::providers;
using nlohmann::json;

namespace {

// The defaults give a usable record with no model list of its own; tests that need a rejected one
// pass or set the status "bad".
Record record(std::string id, std::string kind, std::vector<std::string> models = {}, std::string status = "ok") {
    Record r;
    r.id = std::move(id);
    r.kind = std::move(kind);
    r.name = r.kind;
    r.models = std::move(models);
    r.status = std::move(status);
    return r;
}

// Differs from a key record only in auth, which is what turns a bad status into "signed_out"
// instead of "key_rejected".
Record signin(std::string id, std::string kind) {
    Record r = record(std::move(id), std::move(kind));
    r.auth = "signin";
    return r;
}

// Links the entry to its record by id, while agent_id becomes the provider named in the route's
// target. With custom set, the entry also gets a base address of its own.
AgentProviderEntry entry(const Record& r, std::string agent_id, std::vector<std::string> models, bool custom = false) {
    AgentProviderEntry e;
    e.id = std::move(agent_id);
    e.record_id = r.id;
    for (auto& m : models) e.models.push_back(default_model_details(m));
    if (custom) e.base_url = "http://127.0.0.1:1/v1";
    e.credential = CredentialRef{r.id, 1};
    return e;
}

// Returns a reference into the given list. Callers that pass a temporary must copy the row, or
// finish using it, within the same statement, because the list is gone after that.
const AssistantChoice& find(const std::vector<AssistantChoice>& choices, std::string_view id) {
    for (const auto& c : choices)
        if (c.id == id) return c;
    // Throwing makes a missing row fail the test, since there is no element to refer to.
    throw std::runtime_error("no such assistant");
}

// The model one row picks among these candidates of one usable record.
std::string picked(std::string_view assistant, std::string kind, std::vector<std::string> models) {
    // The record lists no models itself, so the candidates come from the entry alone.
    Record r = record("r1", kind);
    std::vector<Record> records{r};
    std::vector<AgentProviderEntry> entries{entry(r, kind, models)};
    auto choice = find(choose_assistants(records, entries, {}), assistant);
    // Folds a missing model into text such as "(none: no_provider)", so the table can hold both
    // outcomes in one column.
    return choice.model.value_or("(none: " + choice.reason.value_or("") + ")");
}

}  // namespace

TEST(Assistants, WithoutRecordsEveryRowIsUnavailableForLackOfAProvider) {
    auto choices = choose_assistants({}, {}, {});
    ASSERT_EQ(choices.size(), 6u);
    std::vector<std::string> ids;
    for (const auto& c : choices) {
        ids.push_back(c.id);
        EXPECT_FALSE(c.available);
        EXPECT_EQ(c.reason, "no_provider");
        EXPECT_EQ(c.credential, "");
        EXPECT_EQ(c.auth, "key");
        // Only deepseek answers from knowledge rather than the web, and it is also the only row
        // that is off by default.
        EXPECT_EQ(c.mode, c.id == "deepseek" ? "knowledge" : "web");
        EXPECT_EQ(c.default_on, c.id != "deepseek");
    }
    // The order is part of the contract: the checks below take deepseek at index 5 and chatgpt at
    // index 0.
    EXPECT_EQ(ids, (std::vector<std::string>{"chatgpt", "claude", "gemini", "grok", "perplexity", "deepseek"}));
    // Converting to json sorts the keys by name. The next check dumps the returned value directly
    // and so pins the order in which the keys are written, from id to defaultOn.
    EXPECT_EQ(json(assistant_choice_json(choices[5])).dump(),
              R"({"auth":"key","available":false,"credential":"","defaultOn":false,"id":"deepseek","mode":"knowledge","name":"DeepSeek","reason":"no_provider"})");
    EXPECT_EQ(assistant_choice_json(choices[0]).dump(),
              R"({"id":"chatgpt","name":"ChatGPT","available":false,"credential":"","auth":"key","mode":"web","reason":"no_provider","defaultOn":true})");
}

// List order doesn't decide: gpt-5.2 wins although gpt-5 stands before it and gpt-5.2-pro after
// it, and gpt-4o wins over gpt-5-mini and gpt-image-1. A list with nothing suitable, such as
// deepseek-reasoner alone, leaves the row without a model.
TEST(Assistants, ModelChoiceFollowsPatternsThenPreferredThenFamilies) {
    struct Case {
        std::string assistant, kind;
        std::vector<std::string> models;
        std::string expected;
    } cases[] = {
        {"chatgpt", "openai", {"gpt-5", "gpt-5.2", "gpt-5.2-pro", "gpt-4.1"}, "gpt-5.2"},
        {"chatgpt", "openai", {"gpt-5-mini", "gpt-4o", "gpt-image-1"}, "gpt-4o"},
        {"gemini", "google", {"gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-3-flash-preview", "gemini-2.5-pro"},
         "gemini-2.5-flash"},
        {"gemini", "google", {"gemini-2.5-pro", "gemini-1.5-pro"}, "gemini-2.5-pro"},
        {"claude", "anthropic", {"claude-sonnet-4-20250514"}, "claude-sonnet-4-20250514"},
        {"claude", "anthropic", {"claude-sonnet-4-5", "claude-sonnet-4", "claude-opus-4-1"}, "claude-sonnet-4-5"},
        {"deepseek", "deepseek", {"deepseek-chat", "deepseek-reasoner"}, "deepseek-chat"},
        {"deepseek", "deepseek", {"deepseek-reasoner"}, "(none: no_provider)"},
        {"grok", "xai", {"grok-3", "grok-4-fast", "grok-4"}, "grok-4"},
    };
    // The first candidate is printed on failure to tell the rows apart.
    for (const auto& c : cases) EXPECT_EQ(picked(c.assistant, c.kind, c.models), c.expected) << c.models.front();
}

TEST(Assistants, RecordStatusDecidesTheReasonAndTheRecordShown) {
    Record bad = record("bad", "openai", {}, "bad");
    // Both records carry the same last error, so the different reasons below come from the status:
    // a bad record reports key_rejected and hides the limit.
    bad.last_error = Failure{"limit_reached", "m", std::nullopt, std::nullopt, 0};
    Record good = record("good", "openai");
    good.last_error = Failure{"limit_reached", "m", std::nullopt, std::nullopt, 0};

    std::vector<Record> only_bad{bad};
    auto unavailable = find(choose_assistants(only_bad, {}, {}), "chatgpt");
    EXPECT_FALSE(unavailable.available);
    EXPECT_EQ(unavailable.reason, "key_rejected");
    EXPECT_EQ(unavailable.credential, "OpenAI key");
    EXPECT_EQ(unavailable.provider_id, "bad");

    // The bad record stands first, yet the usable one must be shown.
    std::vector<Record> both{bad, good};
    std::vector<AgentProviderEntry> entries{entry(good, "openai", {"gpt-5"})};
    auto available = find(choose_assistants(both, entries, {}), "chatgpt");
    EXPECT_TRUE(available.available);
    EXPECT_EQ(available.provider_id, "good");
    EXPECT_EQ(available.model, "gpt-5");
    // A reason doesn't mean unavailable: a usable record still passes on its last error.
    EXPECT_EQ(available.reason, "limit_reached");
    // Guards the dereference on the next line.
    ASSERT_TRUE(available.route);
    EXPECT_EQ(available.route->target.dump(),
              R"({"assistantId":"chatgpt","auth":"key","model":"gpt-5","provider":"openai","web":true})");

    Record gone = signin("s", "openai-codex");
    gone.status = "bad";
    std::vector<Record> signed_out{gone};
    auto out = find(choose_assistants(signed_out, {}, {}), "chatgpt");
    EXPECT_EQ(out.reason, "signed_out");
    EXPECT_EQ(out.auth, "signin");
}

TEST(Assistants, ACodexRecordIsShownForChatgptWithoutOtherRecords) {
    std::vector<Record> records{record("cx", "codex")};
    auto chatgpt = find(choose_assistants(records, {}, {}), "chatgpt");
    // The record is shown so the person sees which key exists, but it doesn't make chatgpt
    // available.
    EXPECT_EQ(chatgpt.reason, "no_provider");
    EXPECT_EQ(chatgpt.provider_id, "cx");
    EXPECT_EQ(chatgpt.credential, "Codex key");
    EXPECT_FALSE(find(choose_assistants(records, {}, {}), "claude").provider_id);
}

TEST(Assistants, PerplexityIsNotOfferedOrFallsBackByTheRecordsOwnList) {
    // A long list without any perplexity model is taken as proof that the provider doesn't offer
    // it.
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back("vendor/model-" + std::to_string(i));
    Record listing = record("or", "openrouter", many);
    std::vector<Record> records{listing};
    std::vector<AgentProviderEntry> entries{entry(listing, "openrouter", {"vendor/model-1"})};
    auto refused = find(choose_assistants(records, entries, {}), "perplexity");
    EXPECT_FALSE(refused.available);
    EXPECT_EQ(refused.reason, "not_offered");
    EXPECT_EQ(refused.provider_id, "or");

    // Without a list of its own the record proves nothing, so a fixed model is chosen even though
    // the entry doesn't have it, and the target says so with "unlisted".
    Record empty = record("or", "openrouter");
    std::vector<Record> bare{empty};
    std::vector<AgentProviderEntry> bare_entries{entry(empty, "openrouter", {"vendor/model-1"})};
    auto fallback = find(choose_assistants(bare, bare_entries, {}), "perplexity");
    EXPECT_TRUE(fallback.available);
    EXPECT_EQ(fallback.model, "perplexity/sonar-pro");
    EXPECT_EQ(fallback.route->target.value("unlisted", false), true);

    // A custom entry carries the chosen model in its own list, never "unlisted".
    std::vector<AgentProviderEntry> custom{entry(empty, "pq-or", {"vendor/model-1"}, true)};
    auto routed = find(choose_assistants(bare, custom, {}), "perplexity");
    // Both must be set before the custom entry is dereferenced below.
    ASSERT_TRUE(routed.route && routed.route->custom_entry);
    EXPECT_FALSE(routed.route->target.contains("unlisted"));
    // The chosen model is appended behind the entry's own vendor/model-1, hence back().
    EXPECT_EQ(routed.route->custom_entry->models.back().id, "perplexity/sonar-pro");
    EXPECT_EQ(routed.route->custom_entry->models.back().context_window, 128000u);
}

TEST(Assistants, CatalogueModelsJoinTheCandidatesOfAKnownProvider) {
    Record r = record("k", "anthropic");
    std::vector<Record> records{r};
    std::vector<AgentProviderEntry> entries{entry(r, "anthropic", {"claude-3-haiku"})};
    // The catalogue provider carries the same id as the entry. Its claude-opus-4-1 joins
    // claude-3-haiku and wins, although the entry never listed it.
    std::vector<CatalogProvider> catalog{{"anthropic", "Anthropic", false, {default_model_details("claude-opus-4-1")}}};
    EXPECT_EQ(find(choose_assistants(records, entries, catalog), "claude").model, "claude-opus-4-1");
}
