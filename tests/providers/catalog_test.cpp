/*
 * Checks the table of provider services and what is derived from it: labels, uses, API styles,
 * base addresses, the entries handed to the agent program and the JSON state of the providers.
 * Most tests build a Record with record() or signin() and pass it straight to the function under
 * test. The later ones also put records and roles into a registry, because the order of the
 * entries and the "usedFor" lists depend on both. The address overrides are shared by the whole
 * process, so the test that sets them has to clear them again.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/memory_keychain_store.hpp"
#include "providers/agent_entry.hpp"
#include "providers/base_overrides.hpp"
#include "providers/catalog.hpp"
#include "providers/providers_state.hpp"
#include "providers/registry.hpp"

using namespace pellora::providers;
using nlohmann::json;

namespace {

// added_at is 100 and key_at stays unset, so a credential made from this record carries the time
// 100.
Record record(std::string id, std::string kind, std::vector<std::string> models = {},
              std::vector<std::string> image_models = {}) {
    Record r;
    r.id = std::move(id);
    r.kind = std::move(kind);
    r.name = "Mine";
    r.models = std::move(models);
    r.image_models = std::move(image_models);
    r.added_at = 100;
    r.status = "ok";
    return r;
}

// The record's id has a hyphen, "signin-anthropic", while the credential made from it is named
// with a colon, "signin:anthropic".
Record signin(std::string kind) {
    Record r = record("signin-" + kind, kind);
    r.auth = "signin";
    return r;
}

// The records come from the config given here, and the keychain is held in memory, so the system's
// own keychain isn't touched.
ProviderRegistry registry_of(Config config) {
    return ProviderRegistry("/nonexistent/providers.json", pellora::platform::make_memory_keychain_store(),
                            std::move(config));
}

std::vector<std::string> ids(const std::vector<CatalogModel>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.id);
    return out;
}

}  // namespace

TEST(Catalog, HoldsEveryServiceOnceWithTheFieldsItsReadersNeed) {
    EXPECT_EQ(catalog_rows().size(), 27u);
    EXPECT_EQ(signin_rows().size(), 7u);
    for (const auto& row : catalog_rows()) {
        // Comparing addresses also catches a repeated id: the lookup can return only one of the
        // two rows, so the other would fail.
        EXPECT_EQ(find_catalog_provider(row.id), &row) << row.id;
        bool has_address = !row.base.empty();
        bool speaks = row.proto != "none" && row.proto != "codex";
        EXPECT_EQ(has_address, speaks) << row.id << ": a base address exactly for services we speak to";
        if (has_address) {
            EXPECT_TRUE(row.base.starts_with("https://") || row.base.starts_with("http://127.0.0.1"));
        }
        // A service has both a key page and a key hint, or neither.
        EXPECT_EQ(row.key_url.empty(), row.key_hint.empty()) << row.id;
    }
    // "custom" is a valid kind of record but has no row, so callers have to handle the null.
    EXPECT_EQ(find_catalog_provider("custom"), nullptr);
    EXPECT_EQ(find_signin_kind("github-copilot")->name, "GitHub Copilot");
}

TEST(Catalog, Labels) {
    struct Case {
        Record record;
        std::string label;
    } cases[] = {
        {signin("github-copilot"), "GitHub Copilot sign-in"},
        {signin("anthropic"), "Claude Pro/Max sign-in"},
        {record("openai", "openai"), "OpenAI key"},
        {record("custom-1", "custom"), "Mine key"},
    };
    // The openai record is named "Mine" too, yet its label uses the catalogue's name. Only the
    // custom record shows its own.
    for (const auto& c : cases) EXPECT_EQ(provider_display_name(c.record), c.label);

    Record long_name = record("custom-2", "custom");
    long_name.name = std::string(90, 'a');
    // The name becomes 70 a's, 10 é's and 10 more a's: 90 characters in 100 bytes. The first 80
    // characters end after the last é, which is 90 bytes, while a cut at 80 bytes would keep only
    // five é's. The " key" ending is gone as well, so the limit holds for the whole label.
    long_name.name.replace(70, 10, "éééééééééé");
    std::string label = provider_display_name(long_name);
    EXPECT_EQ(label, std::string(70, 'a') + "éééééééééé") << "cut at 80 characters, not bytes";

    EXPECT_EQ(endpoint_label("zai"), "Z.ai");
    EXPECT_EQ(endpoint_label("custom"), "The endpoint");
}

TEST(Catalog, ChatModelsAreToldApartByWholeWords) {
    struct Case {
        const char* id;
        bool chat;
    } cases[] = {
        {"gpt-5", true},           {"gemini-2.5-pro", true}, {"dall-e-3", false},
        {"gpt-image-1", false},    {"grok-2-image", false},  {"gpt-4o-realtime-preview", false},
        {"o1:realtime", false},    {"livelier-7b", true},    {"Text-EMBEDDING-3", false},
        {"", true},                {"whisper", false},       {"imagine", true},
    };
    // Case is ignored, as "Text-EMBEDDING-3" shows, and a colon separates words as a hyphen does,
    // as in "o1:realtime". An empty id counts as a chat model.
    for (const auto& c : cases) EXPECT_EQ(is_chat_model(c.id), c.chat) << c.id;
}

TEST(Catalog, UsesStylesNamesAndBaseAddresses) {
    EXPECT_EQ(provider_uses(record("custom-1", "custom", {"m"})), (std::vector<std::string>{"agent"}));
    // codex can make images with no image models listed, while an openai record needs at least one
    // in its list.
    EXPECT_EQ(provider_uses(record("codex", "codex")), (std::vector<std::string>{"agent", "image"}));
    EXPECT_EQ(provider_uses(record("openai", "openai")), (std::vector<std::string>{"agent"}));
    EXPECT_EQ(provider_uses(record("openai", "openai", {}, {"gpt-image-1"})),
              (std::vector<std::string>{"agent", "image"}));
    EXPECT_EQ(provider_uses(signin("openai")), (std::vector<std::string>{"agent"}));
    // An image model alone doesn't give a use: fal gets none even with one listed.
    EXPECT_TRUE(provider_uses(record("fal", "fal", {}, {"x"})).empty());

    // A custom record's family comes only from its style, so a missing or unknown style gives
    // None. The other kinds get theirs from the catalogue.
    EXPECT_EQ(provider_api_style("custom", std::nullopt), ApiFamily::None);
    EXPECT_EQ(provider_api_style("custom", "responses"), ApiFamily::Openai);
    EXPECT_EQ(provider_api_style("custom", "anthropic"), ApiFamily::Anthropic);
    EXPECT_EQ(provider_api_style("custom", "soap"), ApiFamily::None);
    EXPECT_EQ(provider_api_style("google", std::nullopt), ApiFamily::Gemini);
    EXPECT_EQ(provider_api_style("codex", std::nullopt), ApiFamily::None);
    EXPECT_EQ(provider_api_style("unknown", std::nullopt), ApiFamily::None);

    EXPECT_EQ(agent_provider_name("kimi"), "moonshotai");
    EXPECT_EQ(agent_provider_name("vercel"), "vercel-ai-gateway");
    // A service the agent program has no name for gives nullopt. Its entry is then sent as a
    // provider of our own, with "pq-" before the kind, as "pq-qwen" below.
    EXPECT_EQ(agent_provider_name("qwen"), std::nullopt);

    EXPECT_EQ(provider_base_url("custom", "https://my.host/v1"), "https://my.host/v1");
    EXPECT_EQ(provider_base_url("openai", std::nullopt), "https://api.openai.com/v1");
    // An empty string is the answer both for a service without an address and for an unknown kind.
    EXPECT_EQ(provider_base_url("codex", std::nullopt), "");
    EXPECT_EQ(provider_base_url("nothing", std::nullopt), "");
}

TEST(Catalog, TheTestHookReplacesCatalogueAddressesOnly) {
    auto bases = parse_provider_base_overrides(R"({"openai": "http://127.0.0.1:9/openai/v1"})");
    ASSERT_TRUE(bases);
    set_provider_base_overrides(*bases);
    EXPECT_EQ(provider_base_url("openai", std::nullopt), "http://127.0.0.1:9/openai/v1");
    EXPECT_EQ(provider_base_url("openai", "https://mine"), "https://mine") << "an explicit address wins";
    EXPECT_EQ(provider_base_url("google", std::nullopt), "https://generativelanguage.googleapis.com/v1beta");
    // The overrides outlive this test, and later tests in the same process expect the catalogue's
    // addresses.
    set_provider_base_overrides({});
    EXPECT_EQ(provider_base_url("openai", std::nullopt), "https://api.openai.com/v1");

    // The text has to be a JSON object whose values are strings. One wrong value refuses the whole
    // text.
    EXPECT_FALSE(parse_provider_base_overrides("[]"));
    EXPECT_FALSE(parse_provider_base_overrides(R"({"openai": 5})"));
    EXPECT_FALSE(parse_provider_base_overrides("not json"));
}

TEST(AgentProviderEntry, ForEachKindOfRecord) {
    std::vector<CatalogProvider> catalog = {
        {"openai", "OpenAI", false, {{"gpt-4.1", "GPT-4.1", 1, 2, false, {"text"}, {}},
                                     {"gpt-5", "GPT-5", 3, 4, true, {"text"}, {"low", "high"}},
                                     {"gpt-image-1", "Image", 5, 6, false, {"text"}, {}}}},
        {"anthropic", "Anthropic", true, {{"claude-opus-4", "Opus", 1, 1, true, {}, {}},
                                          {"claude-sonnet-4-5", "Sonnet", 1, 1, true, {}, {}}}},
        {"github-copilot", "Copilot", true, {}},
    };
    auto registry = registry_of(Config{});

    // "nope" isn't in the agent's catalogue, so it drops out and gpt-5 is left.
    auto openai = agent_provider_entry(registry, catalog, record("openai", "openai", {"gpt-5", "nope"}));
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->id, "openai");
    EXPECT_EQ(openai->api, "openai-completions");
    EXPECT_EQ(ids(openai->models), (std::vector<std::string>{"gpt-5"})) << "narrowed to the record's list";
    EXPECT_EQ(openai->auth, "key");
    EXPECT_EQ(openai->credential, (CredentialRef{"openai", 100}));
    EXPECT_EQ(openai->default_model, "gpt-5");
    EXPECT_FALSE(openai->base_url);

    // When none of the record's models is in the catalogue, the list is ignored and all the
    // provider's models are offered, instead of an empty entry.
    auto all_openai = agent_provider_entry(registry, catalog, record("openai", "openai", {"nothing-listed"}));
    EXPECT_EQ(ids(all_openai->models), (std::vector<std::string>{"gpt-4.1", "gpt-5", "gpt-image-1"}));

    Record anthropic_signin = signin("anthropic");
    auto claude = agent_provider_entry(registry, catalog, anthropic_signin);
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->id, "anthropic");
    EXPECT_EQ(claude->auth, "signin");
    EXPECT_EQ(claude->credential, (CredentialRef{"signin:anthropic", 100}));
    // Opus comes first in the catalogue above, so the default isn't simply the first chat model.
    EXPECT_EQ(claude->default_model, "claude-sonnet-4-5");
    EXPECT_FALSE(agent_provider_entry(registry, catalog, signin("github-copilot"))) << "no models: no entry";
    EXPECT_FALSE(agent_provider_entry(registry, catalog, signin("xai"))) << "not in the agent's catalogue";

    // A local service goes to the agent with its own address and no credential. Its models aren't
    // in the agent's catalogue, so their details are the defaults.
    Record ollama = record("ollama", "ollama", {"llama3"});
    auto local = agent_provider_entry(registry, catalog, ollama);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->id, "pq-ollama");
    EXPECT_EQ(local->base_url, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(local->auth, "local");
    EXPECT_FALSE(local->credential);
    EXPECT_EQ(local->models, (std::vector<CatalogModel>{default_model_details("llama3")}));
    EXPECT_EQ(agent_provider_entry(registry, catalog, record("lmstudio", "lmstudio", {"m"}))->base_url,
              "http://127.0.0.1:1234/v1");

    auto qwen = agent_provider_entry(registry, catalog, record("qwen", "qwen", {"qwen-max"}));
    EXPECT_EQ(qwen->id, "pq-qwen");
    EXPECT_EQ(qwen->base_url, "https://dashscope-intl.aliyuncs.com/compatible-mode/v1");

    // The record's style alone picks the agent's API name, since the address and the models are
    // the same in each round.
    for (auto [style, api] : {std::pair{"responses", "openai-responses"}, std::pair{"chat", "openai-completions"},
                              std::pair{"anthropic", "anthropic-messages"}}) {
        Record custom = record("custom-0a1b2c3d", "custom", {"m"});
        custom.base_url = "https://llm.example/v1";
        custom.api_style = style;
        // 250 differs from the added_at of 100, so the check on the credential shows which of the
        // two times was used.
        custom.key_at = 250;
        auto entry = agent_provider_entry(registry, catalog, custom);
        ASSERT_TRUE(entry) << style;
        EXPECT_EQ(entry->api, api);
        EXPECT_EQ(entry->auth, "custom");
        EXPECT_EQ(entry->credential, (CredentialRef{"custom-0a1b2c3d", 250})) << "keyAt when it is set";
    }

    EXPECT_FALSE(agent_provider_entry(registry, catalog, record("codex", "codex", {"gpt-5"})));
    EXPECT_FALSE(agent_provider_entry(registry, catalog, record("fal", "fal", {"x"})));
    EXPECT_FALSE(agent_provider_entry(registry, catalog, record("deepseek", "deepseek"))) << "no models at all";

    // xai isn't in this catalogue either, but this record lists a model itself, which is enough
    // for an entry. The xai sign-in above had none and got no entry.
    auto images_only = agent_provider_entry(registry, catalog, record("xai", "xai", {"grok-2-image"}));
    ASSERT_TRUE(images_only);
    EXPECT_EQ(images_only->default_model, std::nullopt) << "only non-chat models: no default";
}

TEST(AgentProviderEntry, TheAgentRoleChoosesTheDefaultAndComesFirst) {
    Config config;
    config.providers = {record("deepseek", "deepseek", {"deepseek-chat"}), record("codex", "codex"),
                        record("xai", "xai", {"grok-4", "grok-2-image"}), record("mistral", "mistral", {"small"})};
    // The role names an image model on purpose: such a model isn't chosen as a default by itself,
    // but a role's explicit choice is kept.
    config.roles["agent"] = Role{"xai", "grok-2-image", std::nullopt};
    auto registry = registry_of(config);
    auto entries = agent_provider_list(registry, {});
    std::vector<std::string> order;
    for (const auto& e : entries) order.push_back(e.record_id);
    // codex has no entry for the agent and drops out. xai moves to the front, and the others stay
    // in the order of the config.
    EXPECT_EQ(order, (std::vector<std::string>{"xai", "deepseek", "mistral"}));
    EXPECT_EQ(entries[0].default_model, "grok-2-image") << "the role's model, even a non-chat one";
}

TEST(ProvidersState, ListsRecordsRolesCatalogueAndSignIns) {
    Config config;
    Record openai = record("openai", "openai", {"gpt-5"}, {"gpt-image-1"});
    // The unset fourth value leaves no field in "lastError", which is compared as a whole below.
    openai.last_error = Failure{"limit_reached", "Used up.", 429, std::nullopt, 5};
    Record custom = record("custom-0a1b2c3d", "custom", {"m"});
    custom.base_url = "https://llm.example/v1";
    custom.key_at = 7;
    config.providers = {openai, custom};
    config.roles["image"] = Role{"openai", "gpt-image-1", "1:1"};
    config.roles["agent"] = Role{"openai", std::nullopt, std::nullopt};
    auto registry = registry_of(config);

    json state = providers_list_json(registry);
    EXPECT_EQ(state["store"], "the system keyring");
    ASSERT_EQ(state["providers"].size(), 2u);
    const json& first = state["providers"][0];
    EXPECT_EQ(first["usedFor"], json({"agent", "image"}));
    EXPECT_EQ(first["can"], json({"agent", "image"}));
    EXPECT_EQ(first["connectsTo"], "https://api.openai.com/v1");
    EXPECT_EQ(first["lastError"], json({{"kind", "limit_reached"}, {"message", "Used up."}, {"status", 429}, {"at", 5}}));
    // An unset testedAt is written as null, but an unset keyAt or auth is left out, so readers
    // have to expect both forms.
    EXPECT_EQ(first["testedAt"], nullptr);
    EXPECT_FALSE(first.contains("keyAt"));
    EXPECT_FALSE(first.contains("auth"));
    const json& second = state["providers"][1];
    EXPECT_EQ(second["keyAt"], 7);
    EXPECT_EQ(second["connectsTo"], "https://llm.example/v1");
    // A record without a role still has the field, as an empty list.
    EXPECT_EQ(second["usedFor"], json::array());

    EXPECT_EQ(state["roles"]["agent"], json({{"provider", "openai"}, {"model", nullptr}, {"shape", nullptr}}));
    EXPECT_EQ(state["roles"]["image"]["shape"], "1:1");

    ASSERT_EQ(state["catalog"].size(), 27u);
    // These checks go by position, so moving rows in the catalogue means changing the indexes
    // here.
    EXPECT_EQ(state["catalog"][0]["id"], "codex");
    EXPECT_EQ(state["catalog"][2]["image"], nullptr) << "Anthropic makes no images";
    EXPECT_EQ(state["catalog"][1]["imageModels"][0], "gpt-image-2");
    ASSERT_EQ(state["signIns"].size(), 7u);
    EXPECT_EQ(state["signIns"][1], json({{"id", "anthropic"}, {"name", "Claude Pro/Max"}, {"mono", "CL"},
                                         {"unofficial", true}, {"host", "claude.ai"}}));
}
