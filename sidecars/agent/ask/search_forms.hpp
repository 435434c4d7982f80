#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ask/answer_reading.hpp"
#include "platform/http/http_client.hpp"

namespace pellora::agent {

// How one answer engine is asked, with its own web search where the service
// has one:
//   responses  OpenAI's Responses interface, tool "web_search"; citations are
//              the text's url_citation annotations
//   anthropic  Messages with the server tool web_search_20250305; citations
//              are the text blocks' citations
//   gemini     Gemini's own generateContent with the google_search tool;
//              citations are the grounding chunks
//   chat       Chat Completions; xAI searches with search_parameters,
//              OpenRouter's Perplexity models search by themselves and other
//              OpenRouter models through the "web" plugin; citations are the
//              message's url_citation annotations or the answer's list of
//              addresses. Other services answer from the model's knowledge.
enum class SearchForm { Responses, Anthropic, Gemini, Chat };

struct AskEndpoint {
    std::string provider;  // the agent's provider id ("openai", "pq-…")
    std::string api;       // the interface family
    std::string base_url;  // without a trailing "/"
};

struct FormChoice {
    SearchForm form = SearchForm::Chat;
    bool can_search = false;
};

[[nodiscard]] FormChoice search_form(const AskEndpoint& endpoint);

struct ModelExchange {
    std::string url;
    std::vector<platform::HttpHeader> headers;  // the credential's among them
    nlohmann::json body;
};

// The request for one question. `credential` is what the shell leased:
// {"type":"api_key","key"} or a sign-in with "access".
[[nodiscard]] ModelExchange build_exchange(const FormChoice& form, const AskEndpoint& endpoint, const std::string& model,
                                           const nlohmann::json& credential, const std::string& prompt, bool web);

struct ModelAnswer {
    std::string text;
    std::vector<CitedSource> sources;
    bool searched = false;
    bool cut_off = false;  // the service stopped at its output limit
};

// Reads a 2xx answer body; the failure says what was wrong with it.
[[nodiscard]] std::expected<ModelAnswer, std::string> read_model_answer(SearchForm form, const nlohmann::json& body);

}  // namespace pellora::agent
