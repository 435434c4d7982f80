/*
 * Checks the JSON that providers_agent_choices builds from a provider registry and the agent
 * program's catalogue. Each test puts a Config into a registry, passes it on with a catalogue, and
 * reads two lists from the answer: "choices" for the records already added and "signIns" for the
 * sign-ins still on offer.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/memory_keychain_store.hpp"
#include "providers/agent_choices.hpp"
#include "providers/registry.hpp"

using namespace pellora::providers;
using nlohmann::json;

namespace {

CatalogModel model(std::string id) { return {id, id + " name", 1000, 100, false, {"text"}, {}}; }

// The agent program's catalogue: openai with a sign-in, anthropic without,
// github-copilot with one.
std::vector<CatalogProvider> catalog() {
    return {{"openai", "OpenAI", true, {model("gpt-5"), model("text-embedding-3-large"), model("gpt-realtime")}},
            {"anthropic", "Anthropic", false, {model("claude-sonnet-4-5")}},
            {"github-copilot", "GitHub Copilot", true, {model("gpt-4.1")}}};
}

// Without auth the record counts as one with a key, and its choice then says "key".
Record record(std::string id, std::string kind, std::optional<std::string> auth = std::nullopt) {
    Record r;
    r.id = id;
    r.kind = kind;
    r.name = id + " record";
    r.added_at = 5;
    r.status = "ok";
    r.auth = std::move(auth);
    return r;
}

std::shared_ptr<ProviderRegistry> registry_with(Config config) {
    return std::make_shared<ProviderRegistry>("/nonexistent/providers.json",
                                              std::make_shared<pellora::platform::MemoryKeychainStore>(), config);
}

std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& each : list) out.push_back(each["id"]);
    return out;
}

}  // namespace

TEST(AgentChoices, OffersTheMarkedSignInsThatArentAdded) {
    auto empty = providers_agent_choices(*registry_with({}), catalog());
    EXPECT_EQ(empty["choices"], json::array());
    // anthropic is left out because catalog() gives it no sign-in.
    EXPECT_EQ(ids(empty["signIns"]), (std::vector<std::string>{"openai", "github-copilot"}));
    // The host is copied from the answer, so this line fixes the other values and the set of
    // fields, not the host.
    EXPECT_EQ(empty["signIns"][1], (json{{"id", "github-copilot"}, {"name", "GitHub Copilot"}, {"mono", "GH"},
                                         {"unofficial", true}, {"host", empty["signIns"][1]["host"]}}));
    EXPECT_EQ(providers_agent_choices(*registry_with({}), {})["signIns"], json::array());
}

TEST(AgentChoices, ChoicesFollowTheAgentListWithTheAgentRoleFirst) {
    Config config;
    config.providers = {record("anthropic", "anthropic"), record("signin-github-copilot", "github-copilot", "signin"),
                        record("signin-openai", "openai", "signin")};
    // The role names no model, so the default has to come from the provider's own models, where
    // gpt-5 is the only chat model.
    config.roles["agent"] = Role{"signin-openai", std::nullopt, std::nullopt};
    auto answer = providers_agent_choices(*registry_with(config), catalog());
    EXPECT_EQ(ids(answer["signIns"]), std::vector<std::string>{}) << "both sign-ins are added";
    // The ids are the catalogue's, not the records'. openai moves up from third place for its
    // role, and the other two keep their order.
    ASSERT_EQ(ids(answer["choices"]), (std::vector<std::string>{"openai", "anthropic", "github-copilot"}));
    const json& openai = answer["choices"][0];
    EXPECT_EQ(openai["recordId"], "signin-openai");
    EXPECT_EQ(openai["auth"], "signin");
    EXPECT_EQ(openai["unofficial"], false);
    EXPECT_EQ(openai["defaultModel"], "gpt-5");
    std::vector<bool> chat;
    for (const auto& each : openai["models"]) chat.push_back(each["chat"]);
    // Models that can't chat stay in the list and are only marked.
    EXPECT_EQ(chat, (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(openai["models"][0].contains("maxTokens"));
    EXPECT_EQ(openai["models"][0]["contextWindow"], 1000);
    EXPECT_EQ(answer["choices"][1]["auth"], "key");
    EXPECT_EQ(answer["choices"][2]["unofficial"], true);
}
