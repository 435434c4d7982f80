// The built-in agent's model choice: what it is told from the configured
// providers and a stored choice, and "set_model" from the chat through to
// the running process.
#include <gtest/gtest.h>

#include "chat_fixture.hpp"
#include "platform/memory_keychain_store.hpp"
#include "sessions/chat/chat_operations.hpp"
#include "sessions/chat/chat_process.hpp"
#include "sessions/chat/model_settings.hpp"

using namespace pellora::sessions;
using namespace std::chrono_literals;
using nlohmann::json;
using pellora::testing::ChatWorld;
using pellora::testing::wait_until;

namespace {

namespace providers = pellora::providers;

// Builds one configured provider. The kind becomes the provider's id in the agent's settings and
// the key of its credential, while the record's id becomes the credential's account. The order of
// the models matters too, because the first one is the provider's default.
providers::Record record(const std::string& id, const std::string& kind, std::vector<std::string> models) {
    providers::Record out;
    out.id = id;
    out.kind = kind;
    out.name = id + " " + kind;
    out.models = std::move(models);
    out.added_at = 1;
    out.status = "ok";
    return out;
}

// A model counts as reasoning exactly when it has levels. Braced initialisers run left to right,
// so levels.empty() is read before the last element moves the vector away.
providers::CatalogModel catalog_model(const std::string& id, std::vector<std::string> levels) {
    return {id, id, 200000, 16000, !levels.empty(), {"text"}, std::move(levels)};
}

// Gives each test its own directory and a fixed catalogue, so a case differs from the next only in
// its records and its stored choice.
class ModelSettings : public ::testing::Test {
protected:
    ModelSettings() {
        // mkdtemp writes the final name over the X's in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/pellora-model-settings-XXXXXX";
        m_dir = ::mkdtemp(pattern);
    }
    ~ModelSettings() override {
        // The overload taking an error code reports a failed removal there instead of throwing out
        // of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    // The configuration is passed in directly and the keychain lives in memory. The order of the
    // records is kept as given, because the fallback goes to the first entry.
    providers::ProviderRegistry registry(std::vector<providers::Record> records) {
        providers::Config config;
        config.providers = std::move(records);
        return providers::ProviderRegistry(m_dir / "providers.json", pellora::platform::make_memory_keychain_store(), config);
    }

    std::filesystem::path m_dir;
    // gpt-5-mini lacks "high" while gpt-5 has it; the cases on an effort that isn't offered depend
    // on that difference.
    const providers::AgentCatalog m_catalog = std::make_shared<const std::vector<providers::CatalogProvider>>(
        std::vector<providers::CatalogProvider>{
            {"openai", "OpenAI", false, {catalog_model("gpt-5", {"low", "medium", "high"}), catalog_model("gpt-5-mini", {"minimal", "low"})}},
            {"anthropic", "Anthropic", false, {catalog_model("claude-sonnet-4", {"low", "high"})}}});
};

// The fallback goes in steps: an unknown entry gives the first entry's default, an unknown model
// gives that entry's own default, and an unknown effort is only dropped. A replaced model loses
// its effort even where it would fit: {"gone", "gpt-5", "high"} ends as plain gpt-5 although gpt-5
// offers "high".
TEST_F(ModelSettings, AStoredChoiceIsKeptWhereTheProvidersStillOfferItAndFallsBackOtherwise) {
    // The same outcome is expected in two shapes: the choice as the app stores it, with "choiceId"
    // and "effort", and the model as the agent is told it, with "provider" and "thinkingLevel".
    struct Case {
        const char* what;
        std::optional<AgentModelRef> choice;
        json expected_choice;
        json expected_model;
    } cases[] = {
        {"no choice: the first entry's default model", std::nullopt,
         {{"choiceId", "openai"}, {"model", "gpt-5"}}, {{"provider", "openai"}, {"model", "gpt-5"}}},
        {"a model and an effort it offers", AgentModelRef{"openai", "gpt-5-mini", "low"},
         {{"choiceId", "openai"}, {"model", "gpt-5-mini"}, {"effort", "low"}},
         {{"provider", "openai"}, {"model", "gpt-5-mini"}, {"thinkingLevel", "low"}}},
        {"an effort the model doesn't offer", AgentModelRef{"openai", "gpt-5-mini", "high"},
         {{"choiceId", "openai"}, {"model", "gpt-5-mini"}}, {{"provider", "openai"}, {"model", "gpt-5-mini"}}},
        {"effort off", AgentModelRef{"openai", "gpt-5", "off"},
         {{"choiceId", "openai"}, {"model", "gpt-5"}}, {{"provider", "openai"}, {"model", "gpt-5"}}},
        {"a choice no entry has: the first's default, without effort", AgentModelRef{"gone", "gpt-5", "high"},
         {{"choiceId", "openai"}, {"model", "gpt-5"}}, {{"provider", "openai"}, {"model", "gpt-5"}}},
        {"a model the provider stopped offering: its default, without effort", AgentModelRef{"anthropic", "claude-old", "high"},
         {{"choiceId", "anthropic"}, {"model", "claude-sonnet-4"}}, {{"provider", "anthropic"}, {"model", "claude-sonnet-4"}}},
        {"the second entry", AgentModelRef{"anthropic", "claude-sonnet-4", "high"},
         {{"choiceId", "anthropic"}, {"model", "claude-sonnet-4"}, {"effort", "high"}},
         {{"provider", "anthropic"}, {"model", "claude-sonnet-4"}, {"thinkingLevel", "high"}}},
    };
    // openai comes first, so it is where a missing or unknown entry ends up.
    auto providers = registry({record("k1", "openai", {"gpt-5", "gpt-5-mini"}), record("k2", "anthropic", {"claude-sonnet-4"})});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentModelSettings settings = agent_model_settings(providers, c.choice, m_catalog);
        EXPECT_EQ(agent_model_ref_json(settings.choice), c.expected_choice);
        // The expected value is wrapped in an optional, so a model that is absent compares unequal
        // instead of being read.
        EXPECT_EQ(settings.model, std::optional<json>(c.expected_model));
        // Every provider and its credential, whatever was chosen.
        ASSERT_EQ(settings.providers.size(), 2u);
        EXPECT_EQ(settings.providers[0]["id"], "openai");
        // The record lists only model names, in its own order; the levels of the second one,
        // gpt-5-mini, are joined in from the catalogue.
        EXPECT_EQ(settings.providers[0]["models"][1]["thinkingLevels"], json({"minimal", "low"}));
        EXPECT_EQ(settings.providers[1]["id"], "anthropic");
        ASSERT_EQ(settings.credentials.size(), 2u);
        // The map is keyed by provider kind, but the account is the record's id, which is where
        // the key is looked up.
        EXPECT_EQ(settings.credentials.at("openai").account, "k1");
        EXPECT_EQ(settings.credentials.at("anthropic").account, "k2");
    }
}

TEST_F(ModelSettings, WithoutProvidersTheAgentHasNothingToRun) {
    auto providers = registry({});
    // A stored choice that the catalogue knows is passed on purpose: the catalogue alone doesn't
    // make a model available, a configured provider has to offer it.
    AgentModelSettings settings = agent_model_settings(providers, AgentModelRef{"openai", "gpt-5", std::nullopt}, m_catalog);
    EXPECT_TRUE(settings.providers.empty());
    EXPECT_FALSE(settings.choice);
    EXPECT_FALSE(settings.model);
    EXPECT_TRUE(settings.credentials.empty());
}

// Follows one choice through the reply, the stored metadata, the command to the process and the
// event for the window, then repeats it and finally asks for a model that isn't offered.
TEST(SetModel, TheChoiceIsStoredToldToTheRunningAgentOnceAndRefusedWhenNoLongerOffered) {
    ChatWorld world;
    {
        providers::Config config;
        config.providers.push_back(record("k1", "openai", {"gpt-5", "gpt-4.1"}));
        // The registry has to be in place before ensure_chat_agent below, since the agent's
        // settings are drawn from it.
        world.rt()->providers = std::make_shared<providers::ProviderRegistry>(world.terminals.data / "providers.json",
                                                                              pellora::platform::make_memory_keychain_store(), config);
    }
    // The script answers each set_model by itself, so the sends below don't wait for an ack that
    // nobody gives.
    world.agent.script("ready\nauto set_model {\"model\":\"told\"}\n");
    auto chat = world.chat();
    ASSERT_TRUE(ensure_chat_agent(chat));
    ASSERT_TRUE(wait_until([&] { return world.state() == "idle"; }, 10s));
    // The operation is taken by value, so adding "op" doesn't touch the caller's JSON.
    auto send = [&](json op) {
        op["op"] = "set_model";
        return agent_send_body(*world.rt(), world.session()->id, world.agent_id, op);
    };
    // Reads the choice under the lock that guards the metadata. If the agent isn't listed the
    // result is JSON null, which equals none of the expected objects.
    auto stored = [&] {
        std::lock_guard lock(world.session()->meta_lock);
        for (const auto& agent : world.session()->meta.agents)
            if (agent.id == world.agent_id) return agent_model_ref_json(agent.model);
        return json();
    };

    auto chosen = send({{"choiceId", "openai"}, {"model", "gpt-4.1"}, {"effort", "off"}});
    ASSERT_TRUE(chosen) << chosen.error().message;
    // "off" is stored as no effort at all, so the key is missing from the reply and from the
    // stored choice.
    EXPECT_EQ(*chosen, (json{{"model", {{"choiceId", "openai"}, {"model", "gpt-4.1"}}}}));
    EXPECT_EQ(stored(), (json{{"choiceId", "openai"}, {"model", "gpt-4.1"}}));
    auto told = world.agent.received("cmd", "set_model");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["model"], (json{{"provider", "openai"}, {"model", "gpt-4.1"}}));
    // The side model follows the main one here; both are sent in the same command.
    EXPECT_EQ(told[0]["sideModel"], told[0]["model"]);
    EXPECT_TRUE(world.agent.received("cmd", "credentials_changed").empty()) << "the key stayed the same";
    // Later events overwrite earlier ones, so what is compared is the last status sent. Without
    // such an event it stays null and the comparison fails.
    json status;
    for (const auto& payload : world.terminals.events_named("session://agent-turn"))
        if (payload["kind"] == "status") status = payload;
    EXPECT_EQ(status["model"], (json{{"choiceId", "openai"}, {"model", "gpt-4.1"}}));

    // The same choice again changes nothing the agent has to hear.
    ASSERT_TRUE(send({{"choiceId", "openai"}, {"model", "gpt-4.1"}}));
    // The count covers the whole run, so one means that the repeated choice added no command.
    EXPECT_EQ(world.agent.received("cmd", "set_model").size(), 1u);

    auto gone = send({{"choiceId", "openai"}, {"model", "gpt-9"}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, "not_found");
    EXPECT_EQ(gone.error().message, "That model isn’t available any more.");
    // The refusal comes before anything is changed: the earlier choice is still stored, and the
    // agent hears nothing of gpt-9.
    EXPECT_EQ(stored(), (json{{"choiceId", "openai"}, {"model", "gpt-4.1"}}));
    EXPECT_EQ(world.agent.received("cmd", "set_model").size(), 1u);
}

}  // namespace
