/*
 * Builds the HTTP request that puts one question to a model service and turns the service's JSON
 * reply into one common ModelAnswer. search_form picks the form for an endpoint, build_exchange
 * writes the address, headers and body that form needs, and read_model_answer must later get the
 * same form, because each reader looks only for its own form's fields. Nothing here sends a
 * request or keeps state between calls. The readers reach into the reply through text_of and
 * member, so an absent or mistyped field reads as empty instead of throwing.
 */
#include "ask/search_forms.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// find gives end() for a value that isn't an object, so null, arrays and strings yield "" just
// like a missing key or a non-string value. Callers can't tell an absent field from an empty one.
std::string text_of(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The result refers into `object`, or to a static null that outlives the call, so `object` must
// not be a temporary. Looping over null runs zero times, which lets the readers chain lookups
// without checks between them.
const json& member(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// An empty "key" counts as absent: {"key":"","access":"abc"} gives "abc".
std::string secret_of(const json& credential) {
    if (!credential.is_object()) return {};
    std::string key = text_of(credential, "key");
    return key.empty() ? text_of(credential, "access") : key;
}

// Without a secret no header is added, rather than a "Bearer " with nothing after it.
void bearer(ModelExchange& exchange, const json& credential) {
    if (std::string secret = secret_of(credential); !secret.empty())
        exchange.headers.push_back({"Authorization", "Bearer " + secret});
}

// Gemini's own interface lies beside its OpenAI-compatible one.
std::string gemini_native_base(std::string base) {
    // 7 is the length of "/openai": a base ending in "/v1beta/openai" then ends in "/v1beta", and
    // one without that ending stays as it is.
    if (base.ends_with("/openai")) base.resize(base.size() - 7);
    return base;
}

ModelAnswer read_responses(const json& body) {
    ModelAnswer answer;
    // The output list mixes search calls with messages, so items are sorted by type; the text of
    // several messages and parts is joined without a separator.
    for (const auto& item : member(body, "output")) {
        std::string type = text_of(item, "type");
        if (type == "web_search_call") answer.searched = true;
        if (type != "message") continue;
        for (const auto& part : member(item, "content")) {
            if (text_of(part, "type") != "output_text") continue;
            answer.text += text_of(part, "text");
            for (const auto& note : member(part, "annotations"))
                if (text_of(note, "type") == "url_citation") answer.sources.push_back({text_of(note, "url"), text_of(note, "title")});
        }
    }
    answer.cut_off = text_of(body, "status") == "incomplete";
    return answer;
}

ModelAnswer read_anthropic(const json& body) {
    ModelAnswer answer;
    for (const auto& block : member(body, "content")) {
        std::string type = text_of(block, "type");
        if (type == "server_tool_use") answer.searched = true;
        if (type != "text") continue;
        // An answer may be split over several text blocks; joining them with nothing between gives
        // the running text back.
        answer.text += text_of(block, "text");
        // Citations without an address are dropped. Repeated ones are kept, so a page cited twice
        // is listed twice.
        for (const auto& cited : member(block, "citations"))
            if (!text_of(cited, "url").empty()) answer.sources.push_back({text_of(cited, "url"), text_of(cited, "title")});
    }
    answer.cut_off = text_of(body, "stop_reason") == "max_tokens";
    return answer;
}

ModelAnswer read_gemini(const json& body) {
    ModelAnswer answer;
    const json& candidates = member(body, "candidates");
    // Only the first candidate is read. Without one the answer stays empty, which
    // read_model_answer still passes on as a success.
    if (!candidates.is_array() || candidates.empty()) return answer;
    const json& first = candidates[0];
    for (const auto& part : member(member(first, "content"), "parts")) answer.text += text_of(part, "text");
    const json& grounding = member(first, "groundingMetadata");
    const json& queries = member(grounding, "webSearchQueries");
    answer.searched = queries.is_array() && !queries.empty();
    for (const auto& chunk : member(grounding, "groundingChunks")) {
        const json& web = member(chunk, "web");
        if (!text_of(web, "uri").empty()) answer.sources.push_back({text_of(web, "uri"), text_of(web, "title")});
    }
    // Web sources prove a search even when the reply lists no queries.
    answer.searched = answer.searched || !answer.sources.empty();
    answer.cut_off = text_of(first, "finishReason") == "MAX_TOKENS";
    return answer;
}

ModelAnswer read_chat(const json& body) {
    ModelAnswer answer;
    const json& choices = member(body, "choices");
    if (!choices.is_array() || choices.empty()) return answer;
    const json& message = member(choices[0], "message");
    answer.text = text_of(message, "content");
    for (const auto& note : member(message, "annotations")) {
        const json& cited = member(note, "url_citation");
        if (!text_of(cited, "url").empty()) answer.sources.push_back({text_of(cited, "url"), text_of(cited, "title")});
    }
    // Both citation styles are collected, so a reply carrying the same address in each lists it
    // twice. These plain addresses come without a title.
    for (const auto& address : member(body, "citations"))
        if (address.is_string()) answer.sources.push_back({address.get<std::string>(), ""});
    // This reader looks at no search call, so `searched` is inferred: a search that brought back
    // no citation reads as false.
    answer.searched = !answer.sources.empty();
    answer.cut_off = text_of(choices[0], "finish_reason") == "length";
    return answer;
}

}  // namespace

// The order decides: known ids are tested before the "anthropic-messages" family, so "google" gets
// the Gemini form whatever its `api` says. Another service of that family, such as "kimi-coding",
// gets the Anthropic request without search, while any service with "openai-responses" is taken to
// be able to search.
FormChoice search_form(const AskEndpoint& endpoint) {
    const std::string& id = endpoint.provider;
    if (id == "openai" || id == "openai-codex" || endpoint.api == "openai-responses") return {SearchForm::Responses, true};
    if (id == "anthropic") return {SearchForm::Anthropic, true};
    if (id == "google") return {SearchForm::Gemini, true};
    if (id == "xai" || id == "openrouter") return {SearchForm::Chat, true};
    if (endpoint.api == "anthropic-messages") return {SearchForm::Anthropic, false};
    return {SearchForm::Chat, false};
}

ModelExchange build_exchange(const FormChoice& form, const AskEndpoint& endpoint, const std::string& model,
                             const json& credential, const std::string& prompt, bool web) {
    ModelExchange exchange;
    bool search = web && form.can_search;
    switch (form.form) {
    case SearchForm::Responses:
        exchange.url = endpoint.base_url + "/responses";
        exchange.body = {{"model", model}, {"input", prompt}, {"store", false}};
        if (search) exchange.body["tools"] = json::array({{{"type", "web_search"}}});
        bearer(exchange, credential);
        break;
    case SearchForm::Anthropic:
        exchange.url = endpoint.base_url + "/messages";
        // Messages requires max_tokens. An answer that reaches 4096 tokens ends with stop_reason
        // "max_tokens", which read_anthropic reports as cut_off.
        exchange.body = {{"model", model}, {"max_tokens", 4096}, {"messages", json::array({{{"role", "user"}, {"content", prompt}}})}};
        if (search) exchange.body["tools"] = json::array({{{"type", "web_search_20250305"}, {"name", "web_search"}, {"max_uses", 5}}});
        exchange.headers.push_back({"anthropic-version", "2023-06-01"});
        // The presence of "key" tells an API key from a sign-in; a sign-in's token goes as a
        // bearer and needs the beta header beside it.
        if (credential.is_object() && credential.contains("key")) {
            exchange.headers.push_back({"x-api-key", text_of(credential, "key")});
        } else {
            bearer(exchange, credential);
            exchange.headers.push_back({"anthropic-beta", "oauth-2025-04-20"});
        }
        break;
    case SearchForm::Gemini:
        // The model is part of the address here, not of the body: "gemini-2.5-pro" gives
        // "/models/gemini-2.5-pro:generateContent" after the native base.
        exchange.url = gemini_native_base(endpoint.base_url) + "/models/" + model + ":generateContent";
        exchange.body = {{"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", prompt}}})}}})}};
        if (search) exchange.body["tools"] = json::array({{{"google_search", json::object()}}});
        if (std::string secret = secret_of(credential); !secret.empty()) exchange.headers.push_back({"x-goog-api-key", secret});
        break;
    case SearchForm::Chat:
        exchange.url = endpoint.base_url + "/chat/completions";
        exchange.body = {{"model", model}, {"messages", json::array({{{"role", "user"}, {"content", prompt}}})}};
        if (search && endpoint.provider == "xai") exchange.body["search_parameters"] = {{"mode", "on"}, {"return_citations", true}};
        if (search && endpoint.provider == "openrouter" && !model.starts_with("perplexity/"))
            exchange.body["plugins"] = json::array({{{"id", "web"}}});
        bearer(exchange, credential);
        break;
    }
    exchange.headers.push_back({"Content-Type", "application/json"});
    return exchange;
}

std::expected<ModelAnswer, std::string> read_model_answer(SearchForm form, const json& body) {
    // Only a body that isn't an object fails. An object without the expected fields gives an empty
    // answer, so callers must check the text themselves.
    if (!body.is_object()) return std::unexpected("the answer isn’t a JSON object");
    switch (form) {
    case SearchForm::Responses: return read_responses(body);
    case SearchForm::Anthropic: return read_anthropic(body);
    case SearchForm::Gemini: return read_gemini(body);
    case SearchForm::Chat: return read_chat(body);
    }
    return std::unexpected("unknown form");
}

}  // namespace pellora::agent
