#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "providers/catalog.hpp"
#include "providers/model_list.hpp"
#include "testing/backend/harness/dev_backend.hpp"

using namespace pellora::providers;
using nlohmann::json;
using Models = std::vector<std::string>;

namespace {

class ModelLists : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = pellora::testing::DevBackend::start();
        ASSERT_TRUE(started) << started.error();
        standin = std::move(*started);
    }

    void answer(const std::string& path, const json& body, int status = 200) {
        ASSERT_TRUE(standin->script({{"method", "GET"}, {"path", path}, {"status", status}, {"body", body}}));
    }

    std::expected<ModelList, Failure> list(const std::string& prefix, ApiFamily family, const CatalogRow* row,
                                           std::optional<std::string> key = "sk-secret-key") {
        return list_provider_models(ProviderEndpoint{"Stand-in", standin->url(prefix), std::move(key), family}, row);
    }

    json requests() { return standin->requests().value_or(json::array()); }

    std::unique_ptr<pellora::testing::DevBackend> standin;
};

json data_of(const Models& ids) {
    json data = json::array();
    for (const auto& id : ids) data.push_back({{"id", id}});
    return {{"data", data}};
}

}  // namespace

TEST_F(ModelLists, ImageModelsOnlyForRowsThatMakeImagesWithPreferredOnesFirst) {
    struct Case {
        const char* kind;  // nullptr: a custom endpoint
        Models listed;
        Models images;
    } cases[] = {
        {"openai", {"gpt-5", "my-image-x", "gpt-image-1", "dall-e-3", "gpt-image-2"},
         {"gpt-image-2", "gpt-image-1", "dall-e-3", "my-image-x"}},
        {"deepseek", {"deepseek-chat", "gpt-image-1", "dall-e-3"}, {}},
        {nullptr, {"gpt-image-1"}, {}},
        // Repeats right after each other go; others stay.
        {"openai", {"x-image", "x-image", "y-image"}, {"x-image", "y-image"}},
        {"openai", {"x-image", "y-image", "x-image"}, {"x-image", "y-image", "x-image"}},
    };
    for (const auto& c : cases) {
        answer("/openai/v1/models", data_of(c.listed));
        auto listed = list("/openai/v1/", ApiFamily::Openai, c.kind ? find_catalog_provider(c.kind) : nullptr);
        ASSERT_TRUE(listed) << listed.error().message;
        EXPECT_EQ(listed->models, c.listed);
        EXPECT_EQ(listed->image_models, c.images) << (c.kind ? c.kind : "custom");
    }
    // The trailing "/" of the base made no double slash.
    for (const auto& request : requests()) EXPECT_EQ(request["path"], "/openai/v1/models");
    EXPECT_EQ(requests()[0]["headers"]["authorization"], "Bearer sk-secret-key");
}

TEST_F(ModelLists, ListsAreCutToTheirLimits) {
    Models many;
    for (int i = 0; i < 600; ++i) many.push_back("m-" + std::to_string(i) + (i < 60 ? "-image" : ""));
    many[0] = std::string(250, 'a');
    answer("/openai/v1/models", data_of(many));
    auto listed = list("/openai/v1", ApiFamily::Openai, find_catalog_provider("openai"));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->models.size(), 500u);
    EXPECT_EQ(listed->models[0], std::string(200, 'a'));
    EXPECT_EQ(listed->models[499], "m-499");
    EXPECT_EQ(listed->image_models.size(), 50u);
}

TEST_F(ModelLists, GeminiListsGenerateContentModelsWithoutTheirPrefix) {
    answer("/gemini/v1beta/models",
           {{"models",
             {{{"name", "models/gemini-2.5-pro"}, {"supportedGenerationMethods", {"generateContent", "countTokens"}}},
              {{"name", "models/text-embedding-004"}, {"supportedGenerationMethods", {"embedContent"}}},
              {{"name", "models/gemini-2.5-flash-image"}, {"supportedGenerationMethods", {"generateContent"}}},
              {{"name", 7}, {"supportedGenerationMethods", {"generateContent"}}}}}});
    auto listed = list("/gemini/v1beta", ApiFamily::Gemini, find_catalog_provider("google"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->models, (Models{"gemini-2.5-pro", "gemini-2.5-flash-image"}));
    EXPECT_EQ(listed->image_models, (Models{"gemini-2.5-flash-image"}));
    EXPECT_EQ(requests()[0]["path"], "/gemini/v1beta/models");
    EXPECT_EQ(requests()[0]["headers"]["x-goog-api-key"], "sk-secret-key");
}

TEST_F(ModelLists, OpenRouterChecksTheKeyFirstAndStopsThereWhenItIsRejected) {
    auto listed = list("/openrouter/api/v1", ApiFamily::Openrouter, find_catalog_provider("openrouter"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->models, (Models{"openai/gpt-5", "google/gemini-2.5-flash-image"}));
    EXPECT_EQ(listed->image_models, (Models{"google/gemini-2.5-flash-image"}));

    ASSERT_TRUE(standin->reset());
    answer("/openrouter/api/v1/key", {{"error", {{"message", "bad key sk-secret-key"}}}}, 401);
    auto rejected = list("/openrouter/api/v1", ApiFamily::Openrouter, find_catalog_provider("openrouter"));
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().kind, "key_rejected");
    EXPECT_EQ(rejected.error().message.find("sk-secret-key"), std::string::npos);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0]["path"], "/openrouter/api/v1/key");
}

TEST_F(ModelLists, AnswersWithoutTheirListAreEmptyAndKeylessRequestsCarryNoKey) {
    answer("/ollama/api/tags", {{"something", "else"}});
    auto listed = list("/ollama", ApiFamily::Ollama, find_catalog_provider("ollama"), std::nullopt);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->models.empty());
    EXPECT_FALSE(requests()[0]["headers"].contains("authorization"));

    auto anthropic = list("/anthropic/v1", ApiFamily::Anthropic, find_catalog_provider("anthropic"));
    ASSERT_TRUE(anthropic);
    EXPECT_EQ(anthropic->models, (Models{"claude-sonnet-4-5"}));
    EXPECT_EQ(requests()[1]["headers"]["x-api-key"], "sk-secret-key");
    EXPECT_EQ(requests()[1]["headers"]["anthropic-version"], "2023-06-01");
}
