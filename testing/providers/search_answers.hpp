#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "chat_turns.hpp"

namespace pellora::provider_standin {

// A turn answered in one piece, in the form each family gives an answer that
// searched the web: the search call and the cited addresses where that
// family puts them. A turn searched when it has `webSearch` or `citations`;
// `cutOff` marks the answer as stopped at the output limit.

// OpenAI Responses: a web_search_call item, then the message whose
// output_text carries url_citation annotations.
[[nodiscard]] nlohmann::json responses_answer(const ChatTurn& turn, const std::string& model);
// Anthropic Messages: server_tool_use, web_search_tool_result, then text
// blocks with web_search_result_location citations.
[[nodiscard]] nlohmann::json messages_answer(const ChatTurn& turn, const std::string& model);
// Gemini generateContent: grounding metadata with the queries and chunks.
[[nodiscard]] nlohmann::json gemini_answer(const ChatTurn& turn);
// Chat Completions: url_citation annotations on the message (OpenRouter),
// or, with `address_list`, a top-level list of the addresses (xAI, Perplexity).
[[nodiscard]] nlohmann::json chat_answer(const ChatTurn& turn, const std::string& model, bool address_list);

}  // namespace pellora::provider_standin
