/*
 * Asks a provider which models it offers and boils the family's own answer format down to two
 * lists of names, one of all models and one of image models. Each family has its own paths, its
 * own place for the names and its own test for an image model. The steps after that are shared:
 * names are cut, image models are ordered by the catalogue row, and both lists are capped. The
 * first failed request ends the call with its failure.
 */
#include "providers/model_list.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "providers/json_reading.hpp"

namespace pellora::providers {

using nlohmann::json;
namespace jr = json_reading;

namespace {

constexpr std::size_t max_models = 500;
constexpr std::size_t max_image_models = 50;
constexpr std::size_t max_name_chars = 200;

constexpr std::size_t row_rank_none = static_cast<std::size_t>(-1);

std::string cut_name(const std::string& name) { return core::first_chars(name, max_name_chars); }

// The text member `key` of each element of the array `list` that `keep` accepts.
template <class Keep>
std::vector<std::string> names_of(const json& answer, const char* list, const char* key, Keep keep) {
    std::vector<std::string> out;
    const json* items = jr::member(&answer, list);
    if (!items || !items->is_array()) return out;
    for (const auto& item : *items)
        if (const std::string* name = jr::text(jr::member(&item, key)); name && keep(item)) out.push_back(*name);
    return out;
}

// False for a missing list as well, so a model that doesn't state its abilities isn't counted as
// having them.
bool holds_text(const json* list, std::string_view text) {
    return list && list->is_array() && std::any_of(list->begin(), list->end(), [&](const json& each) {
               return each.is_string() && each.get_ref<const std::string&>() == text;
           });
}

// Preferred names first in the row's order, the rest behind them as listed;
// then neighbours that repeat are dropped.
std::vector<std::string> order_image_models(std::vector<std::string> names, const CatalogRow* row) {
    auto rank = [&](const std::string& name) {
        if (!row) return row_rank_none;
        auto at = std::find(row->image_models.begin(), row->image_models.end(), name);
        return at == row->image_models.end() ? row_rank_none : static_cast<std::size_t>(at - row->image_models.begin());
    };
    // The sort must be stable: names outside the row share the largest rank and keep the
    // provider's order. With b, a in the row and the names x, a, b, y, the ranks are none, 1, 0,
    // none, which gives b, a, x, y.
    std::stable_sort(names.begin(), names.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    // Repeats of a preferred name share a rank and so stand together here; x, y, x outside the row
    // keeps both x.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

std::expected<ModelList, Failure> list_provider_models(const ProviderEndpoint& endpoint, const CatalogRow* row) {
    static const std::atomic<bool> never{false};
    // The paths below begin with a slash, so a base ending in "/v1/" must lose its last one.
    std::string base = endpoint.base_url;
    while (base.ends_with('/')) base.pop_back();
    auto headers = provider_auth_headers(endpoint.key, endpoint.family);
    auto get = [&](const std::string& path) {
        return provider_http_request(endpoint, platform::HttpMethod::Get, base + path, headers, nullptr, never);
    };
    auto any = [](const json&) { return true; };
    ModelList list;
    switch (endpoint.family) {
    case ApiFamily::Openai:
    case ApiFamily::Anthropic: {
        auto answer = get("/models");
        if (!answer) return std::unexpected(answer.error());
        list.models = names_of(*answer, "data", "id", any);
        // These answers are judged by name alone: "dall-e-3" or a name containing "image" counts,
        // but only when the row's `image` isn't empty.
        if (row && !row->image.empty())
            std::copy_if(list.models.begin(), list.models.end(), std::back_inserter(list.image_models),
                         [](const std::string& id) { return id.find("image") != std::string::npos || id.starts_with("dall-e"); });
        break;
    }
    case ApiFamily::Gemini: {
        auto answer = get("/models?pageSize=1000");
        if (!answer) return std::unexpected(answer.error());
        list.models = names_of(*answer, "models", "name", [](const json& model) {
            return holds_text(jr::member(&model, "supportedGenerationMethods"), "generateContent");
        });
        for (auto& name : list.models)
            while (name.starts_with("models/")) name.erase(0, 7);
        // Drawn from the filtered list, so an image model without generateContent is absent here
        // too.
        std::copy_if(list.models.begin(), list.models.end(), std::back_inserter(list.image_models),
                     [](const std::string& name) { return name.find("image") != std::string::npos; });
        break;
    }
    case ApiFamily::Openrouter: {
        // Only whether the key is accepted matters here.
        if (auto checked = get("/key"); !checked) return std::unexpected(checked.error());
        auto answer = get("/models");
        if (!answer) return std::unexpected(answer.error());
        list.models = names_of(*answer, "data", "id", any);
        list.image_models = names_of(*answer, "data", "id", [](const json& model) {
            return holds_text(jr::member(jr::member(&model, "architecture"), "output_modalities"), "image");
        });
        break;
    }
    case ApiFamily::Ollama: {
        auto answer = get("/api/tags");
        if (!answer) return std::unexpected(answer.error());
        list.models = names_of(*answer, "models", "name", any);
        break;
    }
    // No request goes out, and the empty lists count as success.
    case ApiFamily::None: break;
    }
    for (auto* names : {&list.models, &list.image_models})
        for (auto& name : *names) name = cut_name(name);
    list.image_models = order_image_models(std::move(list.image_models), row);
    // The caps come after the ordering: a preferred image model listed 80th has moved to the front
    // before the cut at 50.
    if (list.models.size() > max_models) list.models.resize(max_models);
    if (list.image_models.size() > max_image_models) list.image_models.resize(max_image_models);
    return list;
}

}  // namespace pellora::providers
