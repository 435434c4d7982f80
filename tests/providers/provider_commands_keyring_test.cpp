#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/keyring_world.hpp"
#include "providers/key_drafts.hpp"
#include "providers/provider_commands.hpp"
#include "providers/providers_state.hpp"

using namespace pellora::providers;
using nlohmann::json;
using Texts = std::vector<std::string>;

namespace {

class ProviderCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world.standin) << "the provider stand-in didn't start"; }

    ProviderRegistry& registry() { return *world.registry; }

    json test(const std::string& kind, std::optional<std::string> key, std::optional<std::string> base = std::nullopt,
              std::optional<std::string> style = std::nullopt) {
        auto answer = providers_test(registry(), kind, key, base, style);
        EXPECT_TRUE(answer) << kind << ": " << answer.error().message;
        return answer ? *answer : json();
    }

    json add(const json& tested, Texts roles = {}, std::optional<Texts> models = std::nullopt,
             std::optional<std::string> name = std::nullopt) {
        auto added = providers_add(registry(), tested["draft"].get<std::string>(), name, roles, models);
        EXPECT_TRUE(added) << added.error().message;
        return added ? *added : json();
    }

    void reject_key(const std::string& path) {
        ASSERT_TRUE(world.standin->script(
            {{"method", "GET"}, {"path", path}, {"status", 401}, {"body", {{"error", {{"message", "Incorrect API key"}}}}}}));
    }

    json record(const std::string& id) {
        json list = providers_list_json(registry());
        for (const auto& each : list["providers"])
            if (each["id"] == id) return each;
        return nullptr;
    }

    std::size_t draft_count() {
        std::lock_guard lock(registry().drafts_lock);
        return registry().drafts.size();
    }

    pellora::testing::ProviderWorld world;
};

}  // namespace

TEST_F(ProviderCommands, TestsAreRefusedBeforeAnyRequestWhenTheEntryCantBeUsed) {
    struct Case {
        std::string kind;
        std::optional<std::string> key, base, style;
        std::string message;
    } cases[] = {
        {"openai", std::nullopt, {}, {}, "Paste the API key."},
        {"openai", "   ", {}, {}, "Paste the API key."},
        {"openai", "sk-a b", {}, {}, "That doesn’t look like an API key: it has spaces or line breaks in it."},
        {"codex", "k", {}, {}, "Pellora can’t connect to this provider yet."},
        {"bedrock", "k", {}, {}, "Pellora can’t connect to this provider yet."},
        {"nonsense", "k", {}, {}, "Pellora can’t connect to this provider yet."},
        {"custom", std::nullopt, "https://example.com", std::nullopt, "Pellora can’t connect to this provider yet."},
        {"custom", std::nullopt, std::nullopt, "chat", "A custom endpoint needs its base URL."},
        {"custom", std::nullopt, "http://192.168.1.5:8080", "chat",
         "The base URL must start with https:// (or http:// for a server on this computer)."},
        {"custom", "sk-key", "http://localhost:80@example.com", "chat",
         "The base URL must start with https:// (or http:// for a server on this computer)."},
    };
    for (const auto& c : cases) {
        auto answer = providers_test(registry(), c.kind, c.key, c.base, c.style);
        ASSERT_FALSE(answer) << c.kind;
        EXPECT_EQ(answer.error().code, "usage");
        EXPECT_EQ(answer.error().message, c.message) << c.kind;
    }
    EXPECT_EQ(world.standin->requests()->size(), 0u);
    EXPECT_EQ(draft_count(), 0u);
}

TEST_F(ProviderCommands, AnAddedKeyLivesOnlyInTheKeyring) {
    json tested = test("openai", "  sk-live-secret-9876 ");
    EXPECT_EQ(tested["ok"], true);
    EXPECT_EQ(tested["last4"], "9876");
    EXPECT_EQ(tested["models"], (Texts{"gpt-5", "gpt-image-1", "dall-e-3"}));
    EXPECT_EQ(tested["imageModels"], (Texts{"gpt-image-1", "dall-e-3"}));
    EXPECT_EQ(world.secret_tool("openai"), "") << "nothing is stored by a test";

    json list = add(tested, {"agent", "image"});
    EXPECT_EQ(world.secret_tool("openai"), "sk-live-secret-9876");
    std::string file = world.file_text();
    EXPECT_EQ(file.find("sk-live-secret"), std::string::npos);
    EXPECT_NE(file.find(R"("last4": "9876")"), std::string::npos);
    json openai = record("openai");
    EXPECT_EQ(openai["status"], "ok");
    EXPECT_EQ(openai["usedFor"], (Texts{"agent", "image"}));
    EXPECT_EQ(list["roles"]["image"], (json{{"provider", "openai"}, {"model", "gpt-image-1"}, {"shape", "9:16"}}));
    EXPECT_EQ(list["roles"]["agent"]["model"], nullptr);

    auto again = providers_add(registry(), test("openai", "sk-other")["draft"].get<std::string>(), std::nullopt, {}, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "conflict");
    EXPECT_EQ(again.error().message, "OpenAI is already added. Replace its key from its details.");
    EXPECT_EQ(world.secret_tool("openai"), "sk-live-secret-9876");
}

TEST_F(ProviderCommands, FailedTestsKeepADraftThatAddsOnlyWhenTheProviderWasOutOfReach) {
    ASSERT_TRUE(world.standin->script({{"method", "GET"}, {"path", "/anthropic/v1/models"}, {"status", 503}, {"times", 3}}));
    json unreachable = test("anthropic", "sk-ant-1234");
    EXPECT_EQ(unreachable["ok"], false);
    EXPECT_EQ(unreachable["failure"]["kind"], "unreachable");
    add(unreachable);
    json anthropic = record("anthropic");
    EXPECT_EQ(anthropic["status"], "untested");
    EXPECT_TRUE(anthropic["testedAt"].is_null());
    EXPECT_EQ(anthropic["lastError"]["kind"], "unreachable");

    reject_key("/gemini/v1beta/models");
    json rejected = test("google", "AIza-bad");
    EXPECT_EQ(rejected["ok"], false);
    auto refused = providers_add(registry(), rejected["draft"].get<std::string>(), std::nullopt, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "key_rejected");
    auto gone = providers_add(registry(), rejected["draft"].get<std::string>(), std::nullopt, {}, {});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, "not_found");
    EXPECT_EQ(gone.error().message, "The test ran out; paste the key and test it again.");
    EXPECT_TRUE(record("google").is_null());
    EXPECT_EQ(world.secret_tool("google"), "");
}

TEST_F(ProviderCommands, DraftsAreCappedAndExpire) {
    auto now = std::chrono::steady_clock::now();
    registry().drafts_now = [&] { return now; };
    json first;
    for (int i = 0; i < 8; ++i) first = test("ollama", std::nullopt);
    EXPECT_EQ(draft_count(), 8u);
    json ninth = test("ollama", std::nullopt);
    EXPECT_EQ(draft_count(), 1u);
    EXPECT_EQ(registry().drafts.begin()->first, ninth["draft"]);

    now += std::chrono::minutes(15);
    auto expired = providers_add(registry(), ninth["draft"].get<std::string>(), std::nullopt, {}, {});
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().code, "not_found");

    json fresh = test("ollama", std::nullopt);
    now += std::chrono::minutes(14);
    add(fresh, {"agent"});
    EXPECT_EQ(record("ollama")["models"], (Texts{"llama3.2"}));
    EXPECT_TRUE(record("ollama")["last4"].is_null());
}

TEST_F(ProviderCommands, CustomEndpointsTakeTypedModelsOnlyWhenTheyListNone) {
    ASSERT_TRUE(world.standin->script({{"method", "GET"}, {"path", "/openai/v1/models"}, {"body", {{"data", json::array()}}}}));
    json tested = test("custom", std::nullopt, world.standin->url("/openai/v1/").replace(0, 16, "http://localhost"), "chat");
    ASSERT_EQ(tested["ok"], true);
    Texts typed{" a,b ", "", "\x01x"};
    for (int i = 0; i < 60; ++i) typed.push_back("m" + std::to_string(i));
    add(tested, {"agent", "image"}, typed, "  My\nserver  ");
    json custom = providers_list_json(registry())["providers"][0];
    EXPECT_EQ(custom["name"], "My server");
    EXPECT_TRUE(custom["id"].get<std::string>().starts_with("custom-"));
    EXPECT_EQ(custom["baseUrl"].get<std::string>().back(), '1') << "stored without the trailing slash";
    ASSERT_EQ(custom["models"].size(), 50u);
    EXPECT_EQ(custom["models"][0], "a,b");
    EXPECT_EQ(custom["models"][1], "x");
    EXPECT_EQ(custom["usedFor"], (Texts{"agent"})) << "a custom endpoint can't make images";
    EXPECT_EQ(providers_list_json(registry())["roles"]["agent"]["model"], "a,b");

    json listed = test("custom", "sk-1", world.standin->url("/openai/v1"), "chat");  // the stand-in's own list again
    add(listed, {}, Texts{"dall-e-3"});
    EXPECT_EQ(providers_list_json(registry())["providers"][1]["models"], (Texts{"dall-e-3", "gpt-5", "gpt-image-1"}));
}

TEST_F(ProviderCommands, RetestAndReplaceFollowWhatTheKeyDoes) {
    add(test("openai", "sk-first-1111"), {"agent"});
    auto first = record("openai");

    reject_key("/openai/v1/models");
    auto retested = providers_retest(registry(), "openai");
    ASSERT_TRUE(retested);
    EXPECT_EQ((*retested)["ok"], false);
    EXPECT_EQ(record("openai")["status"], "bad");
    EXPECT_EQ(record("openai")["testedAt"], first["testedAt"]);

    ASSERT_TRUE(world.standin->script({{"method", "GET"}, {"path", "/openai/v1/models"}, {"body", {{"data", json::array()}}}}));
    retested = providers_retest(registry(), "openai");
    EXPECT_EQ((*retested)["ok"], true);
    EXPECT_TRUE((*retested)["failure"].is_null());
    EXPECT_EQ(record("openai")["status"], "ok");
    EXPECT_TRUE(record("openai")["lastError"].is_null());
    EXPECT_EQ(record("openai")["models"], first["models"]) << "an empty list keeps the models";
    EXPECT_EQ(record("openai")["imageModels"], json::array());

    reject_key("/openai/v1/models");
    auto failed = providers_replace(registry(), "openai", "sk-wrong-2222");
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["ok"], false);
    EXPECT_EQ(record("openai")["last4"], "1111");
    EXPECT_FALSE(record("openai").contains("keyAt"));
    EXPECT_EQ(world.secret_tool("openai"), "sk-first-1111");

    ASSERT_TRUE(providers_replace(registry(), "openai", "sk-second-3333"));
    ASSERT_TRUE(providers_replace(registry(), "openai", "sk-third-4444"));
    auto after = record("openai");
    EXPECT_EQ(after["last4"], "4444");
    EXPECT_EQ(world.secret_tool("openai"), "sk-third-4444");
    EXPECT_GT(after["keyAt"].get<std::uint64_t>(), first["addedAt"].get<std::uint64_t>());

    for (const auto& [id, message] : std::vector<std::pair<std::string, std::string>>{
             {"nobody", "This provider isn’t added on this computer."}}) {
        EXPECT_EQ(providers_retest(registry(), id).error().message, message);
        EXPECT_EQ(providers_replace(registry(), id, "k").error().message, message);
    }
}

TEST_F(ProviderCommands, KeyStampsOfQuickReplacementsStayApart) {
    add(test("openai", "sk-first-1111"));
    std::vector<std::uint64_t> stamps;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(providers_replace(registry(), "openai", "sk-next-" + std::to_string(i)));
        stamps.push_back(record("openai")["keyAt"].get<std::uint64_t>());
    }
    EXPECT_LT(stamps[0], stamps[1]);
    EXPECT_LT(stamps[1], stamps[2]);
}

TEST_F(ProviderCommands, AFailedSaveLeavesTheOldKeyInTheKeyring) {
    add(test("openai", "sk-kept-1111"), {"agent", "image"});
    add(test("ollama", std::nullopt));
    world.break_saves();

    auto replaced = providers_replace(registry(), "openai", "sk-new-2222");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(world.secret_tool("openai"), "sk-kept-1111");
    EXPECT_EQ(record("openai")["last4"], "1111");

    auto removed = remove_provider(registry(), "openai");
    ASSERT_FALSE(removed);
    EXPECT_EQ(world.secret_tool("openai"), "sk-kept-1111");
    EXPECT_FALSE(record("openai").is_null());
}

TEST_F(ProviderCommands, RemovalClearsTheRolesAndTheKey) {
    add(test("openai", "sk-gone-1111"), {"agent", "image"});
    auto removed = remove_provider(registry(), "openai");
    ASSERT_TRUE(removed);
    EXPECT_EQ((*removed)["cleared"], (Texts{"agent", "image"}));
    EXPECT_EQ((*removed)["list"]["roles"], json::object());
    EXPECT_EQ(world.secret_tool("openai"), "");
    EXPECT_EQ(remove_provider(registry(), "openai").error().code, "not_found");

    add(test("openai", "sk-back-2222"));
    auto signout = providers_signout(registry(), "openai");
    ASSERT_FALSE(signout);
    EXPECT_EQ(signout.error().message, "This sign-in isn’t on this computer.");
    EXPECT_EQ(world.secret_tool("openai"), "sk-back-2222");
}

TEST_F(ProviderCommands, RolesTakeWhatTheProviderCanDo) {
    add(test("openai", "sk-role-1111"));
    ASSERT_TRUE(world.standin->script(
        {{"method", "GET"}, {"path", "/anthropic/v1/models"}, {"body", {{"data", {{{"id", "claude-sonnet-4-5"}}}}}}}));
    add(test("anthropic", "sk-ant-2222"), {"image", "agent"});
    auto roles = [&] { return providers_list_json(registry())["roles"]; };
    EXPECT_FALSE(roles().contains("image")) << "anthropic makes no images";
    EXPECT_EQ(roles()["agent"]["provider"], "anthropic");

    struct Case {
        std::string role;
        std::optional<std::string> provider, model, shape;
        std::string error;  // empty: accepted
        json stored;
    } cases[] = {
        {"image", "openai", std::nullopt, std::nullopt, "", {{"provider", "openai"}, {"model", "gpt-image-1"}, {"shape", "9:16"}}},
        {"image", "openai", "dall-e-3", "1:1", "", {{"provider", "openai"}, {"model", "dall-e-3"}, {"shape", "1:1"}}},
        {"image", "openai", "not-listed", std::nullopt, "", {{"provider", "openai"}, {"model", "gpt-image-1"}, {"shape", "9:16"}}},
        {"agent", "openai", std::nullopt, "1:1", "", {{"provider", "openai"}, {"model", nullptr}, {"shape", "1:1"}}},
        {"agent", "openai", std::nullopt, "4:3", "Pick 9:16, 1:1 or 16:9.", nullptr},
        {"image", "anthropic", std::nullopt, std::nullopt, "Anthropic can’t do this here.", nullptr},
        {"media", "openai", std::nullopt, std::nullopt, "OpenAI can’t do this here.", nullptr},
        {"voice", "openai", std::nullopt, std::nullopt, "Unknown role.", nullptr},
        {"agent", "nobody", std::nullopt, std::nullopt, "This provider isn’t added on this computer.", nullptr},
    };
    for (const auto& c : cases) {
        auto set = providers_set_role(registry(), c.role, c.provider, c.model, c.shape);
        if (!c.error.empty()) {
            ASSERT_FALSE(set) << c.role;
            EXPECT_EQ(set.error().message, c.error);
        } else {
            ASSERT_TRUE(set) << c.role << ": " << set.error().message;
            EXPECT_EQ((*set)["roles"][c.role], c.stored);
        }
    }
    ASSERT_TRUE(providers_set_role(registry(), "media", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(providers_set_role(registry(), "agent", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(roles().contains("agent"));
}

TEST_F(ProviderCommands, CodexIsAddedOnceWhenSignedIn) {
    nlohmann::ordered_json signed_out = {{"found", true}, {"signedIn", false}};
    auto refused = providers_add_codex(registry(), signed_out, {"agent"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "signed_out");
    nlohmann::ordered_json signed_in = {{"found", true}, {"signedIn", true}};
    ASSERT_TRUE(providers_add_codex(registry(), signed_in, {"image"}));
    auto again = providers_add_codex(registry(), signed_in, {"agent", "media"});
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["providers"].size(), 1u);
    EXPECT_EQ((*again)["providers"][0]["usedFor"], (Texts{"agent", "image"}));
    EXPECT_EQ((*again)["roles"]["image"], (json{{"provider", "codex"}, {"model", nullptr}, {"shape", "9:16"}}));
}
