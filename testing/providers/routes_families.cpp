#include "routes_families.hpp"

#include <functional>
#include <optional>

#include "search_answers.hpp"

namespace pellora::provider_standin {

using devbackend::answer_json;
using nlohmann::json;

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this source file.
const char* const sample_png_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

namespace {

void add_get(devbackend::Backend& backend, const std::string& pattern, json answer) {
    backend.route("GET", pattern, [answer](const httplib::Request&, httplib::Response& response,
                                           const devbackend::Captures&) { answer_json(response, 200, answer); });
}

// The request is ignored, so an empty or malformed body gets the same 200 answer.
void add_post(devbackend::Backend& backend, const std::string& pattern, json answer) {
    backend.route("POST", pattern, [answer](const httplib::Request&, httplib::Response& response,
                                            const devbackend::Captures&) { answer_json(response, 200, answer); });
}

// A route whose requests either search (answered from the queued turns) or
// not (answered with the family's fixed answer).
void add_post_or_search(devbackend::Backend& backend, const std::string& pattern, json fixed,
                        std::function<std::optional<json>(const json& body)> search) {
    backend.route("POST", pattern, [fixed, search](const httplib::Request& request, httplib::Response& response,
                                                   const devbackend::Captures&) {
        // Parsing without exceptions turns a malformed body into a discarded value. That and a
        // non-object such as [1] are passed on as {}, so the search callbacks can look up keys
        // without a type error and the fixed answer follows.
        json body = json::parse(request.body, nullptr, false);
        auto searched = search(body.is_object() ? body : json::object());
        answer_json(response, 200, searched ? *searched : fixed);
    });
}

}  // namespace

void add_family_routes(devbackend::Backend& backend, std::shared_ptr<TurnQueue> turns) {
    const std::string png = sample_png_base64;

    // The optional middle part lets a client use a versioned base address: /openai/models and
    // /openai/v1/models both match.
    add_get(backend, "/openai(/.*)?/models", {{"data", {{{"id", "gpt-5"}}, {{"id", "gpt-image-1"}}, {{"id", "dall-e-3"}}}}});
    add_post(backend, "/openai(/.*)?/images/generations", {{"data", {{{"b64_json", png}}}}});

    add_get(backend, "/anthropic(/.*)?/models", {{"data", {{{"id", "claude-sonnet-4-5"}}}}});

    add_get(backend, "/gemini(/.*)?/models",
            {{"models",
              {{{"name", "models/gemini-2.5-pro"}, {"supportedGenerationMethods", {"generateContent"}}},
               {{"name", "models/gemini-2.5-flash-image"}, {"supportedGenerationMethods", {"generateContent"}}}}}});
    add_post_or_search(backend, "/gemini(/.*)?/models/[^/]+:generateContent",
                       {{"candidates",
                         {{{"content",
                            {{"parts",
                              {{{"text", "Here is the image."}}, {{"inlineData", {{"mimeType", "image/png"}, {"data", png}}}}}}}}}}}},
                       [turns](const json& body) -> std::optional<json> {
                           // The key's presence alone decides. next() comes after this check, so
                           // an image request uses up no queued turn.
                           if (!body.contains("tools")) return std::nullopt;
                           return gemini_answer(turns->next());
                       });

    add_get(backend, "/openrouter(/.*)?/key", {{"data", {{"label", "stand-in"}}}});
    add_get(backend, "/openrouter(/.*)?/models",
            {{"data",
              {{{"id", "openai/gpt-5"}, {"architecture", {{"output_modalities", {"text"}}}}},
               {{"id", "google/gemini-2.5-flash-image"}, {"architecture", {{"output_modalities", {"image", "text"}}}}}}}});
    // The image sits in message.images as a data URL, not as bare Base64 as in the OpenAI and
    // Gemini answers.
    add_post_or_search(backend, "/openrouter(/.*)?/chat/completions",
                       {{"choices",
                         {{{"finish_reason", "stop"},
                           {"message", {{"images", {{{"image_url", {{"url", "data:image/png;base64," + png}}}}}}}}}}}},
                       [turns](const json& body) -> std::optional<json> {
                           std::string model = body.value("model", "");
                           bool perplexity = model.starts_with("perplexity/");
                           // "perplexity/x" searches without being asked and gets the top-level
                           // address list; "openai/gpt-5" searches only with "plugins" and gets
                           // annotations on the message.
                           if (!perplexity && !body.contains("plugins")) return std::nullopt;
                           return chat_answer(turns->next(), model, perplexity);
                       });

    add_get(backend, "/ollama/api/tags", {{"models", {{{"name", "llama3.2"}}}}});
}

}  // namespace pellora::provider_standin
