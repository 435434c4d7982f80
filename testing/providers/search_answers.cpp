/*
 * Turns one queued turn into a complete JSON answer in the form of the chosen provider family. The
 * four public functions are independent and keep no state; they read the same turn fields and
 * differ in where the search, the citations, the token counts and the cut-off mark go. The helpers
 * decide whether a turn searched and supply a query where the turn has none. Identifiers are
 * constants, so answers to equal turns are equal, and a token count missing from the turn is
 * reported as 0.
 */
#include "search_answers.hpp"

namespace pellora::provider_standin {

using nlohmann::json;

namespace {

// An empty web_search object already counts as a search; its query is then "" and it has no
// results.
bool searched(const ChatTurn& turn) { return turn.web_search.is_object() || !turn.citations.empty(); }

// A turn with citations but no web_search still needs a query to show, so it gets the fixed text.
std::string query_of(const ChatTurn& turn) {
    return turn.web_search.is_object() ? turn.web_search.value("query", "") : std::string("stand-in search");
}

// The cited addresses, then any search results not cited.
json found_pages(const ChatTurn& turn) {
    // Results are appended without comparing them with the citations, so a page listed in both
    // appears twice.
    json pages = turn.citations;
    if (turn.web_search.is_object())
        for (const auto& result : turn.web_search.value("results", json::array())) pages.push_back(result);
    return pages;
}

}  // namespace

json responses_answer(const ChatTurn& turn, const std::string& model) {
    json output = json::array();
    if (searched(turn))
        output.push_back({{"type", "web_search_call"}, {"id", "ws_standin"}, {"status", "completed"},
                          {"action", {{"type", "search"}, {"query", query_of(turn)}}}});
    json annotations = json::array();
    // Each citation covers the whole text: for "Hello" every one runs from 0 to 5.
    for (const auto& cited : turn.citations)
        annotations.push_back({{"type", "url_citation"}, {"url", cited.value("url", "")}, {"title", cited.value("title", "")},
                               {"start_index", 0}, {"end_index", turn.text.size()}});
    output.push_back({{"type", "message"}, {"id", "msg_standin"}, {"role", "assistant"}, {"status", "completed"},
                      {"content", json::array({{{"type", "output_text"}, {"text", turn.text}, {"annotations", annotations}}})}});
    // incomplete_details is present in both cases: null for a finished answer, an object with the
    // reason for a cut-off one.
    return {{"id", "resp_standin"},
            {"object", "response"},
            {"model", model},
            {"status", turn.cut_off ? "incomplete" : "completed"},
            {"incomplete_details", turn.cut_off ? json{{"reason", "max_output_tokens"}} : json()},
            {"output", output},
            {"usage", {{"input_tokens", turn.usage.value("input", 0)}, {"output_tokens", turn.usage.value("output", 0)}}}};
}

json messages_answer(const ChatTurn& turn, const std::string& model) {
    json content = json::array();
    if (searched(turn)) {
        content.push_back({{"type", "server_tool_use"}, {"id", "srvtoolu_standin"}, {"name", "web_search"},
                           {"input", {{"query", query_of(turn)}}}});
        json results = json::array();
        // This is the one form that also shows results nobody cited; the other three list cited
        // pages only.
        for (const auto& page : found_pages(turn))
            results.push_back({{"type", "web_search_result"}, {"url", page.value("url", "")}, {"title", page.value("title", "")},
                               {"encrypted_content", "c3RhbmQtaW4="}});
        // tool_use_id must equal the id of the server_tool_use block above, which is how a client
        // pairs the result with its call.
        content.push_back({{"type", "web_search_tool_result"}, {"tool_use_id", "srvtoolu_standin"}, {"content", results}});
    }
    json citations = json::array();
    // cited_text is the start of the answer's own text, at most 40 bytes; a shorter text is quoted
    // whole.
    for (const auto& cited : turn.citations)
        citations.push_back({{"type", "web_search_result_location"}, {"url", cited.value("url", "")},
                             {"title", cited.value("title", "")}, {"cited_text", turn.text.substr(0, 40)},
                             {"encrypted_index", "c3RhbmQtaW4="}});
    json text = {{"type", "text"}, {"text", turn.text}};
    // Without citations the key is left out rather than sent as an empty list.
    if (!citations.empty()) text["citations"] = citations;
    content.push_back(text);
    return {{"id", "msg_standin"},
            {"type", "message"},
            {"role", "assistant"},
            {"model", model},
            {"content", content},
            {"stop_reason", turn.cut_off ? "max_tokens" : "end_turn"},
            {"usage", {{"input_tokens", turn.usage.value("input", 0)}, {"output_tokens", turn.usage.value("output", 0)}}}};
}

json gemini_answer(const ChatTurn& turn) {
    json candidate = {{"content", {{"role", "model"}, {"parts", json::array({{{"text", turn.text}}})}}},
                      {"finishReason", turn.cut_off ? "MAX_TOKENS" : "STOP"}};
    // A search without citations still gets the metadata, with its query and an empty
    // groundingChunks list.
    if (searched(turn)) {
        json chunks = json::array();
        for (const auto& cited : turn.citations)
            chunks.push_back({{"web", {{"uri", cited.value("url", "")}, {"title", cited.value("title", "")}}}});
        candidate["groundingMetadata"] = {{"webSearchQueries", json::array({query_of(turn)})}, {"groundingChunks", chunks}};
    }
    // json::array makes the list explicit; bare braces around a single json value may be taken as
    // a copy of that value.
    return {{"candidates", json::array({candidate})}};
}

json chat_answer(const ChatTurn& turn, const std::string& model, bool address_list) {
    json message = {{"role", "assistant"}, {"content", turn.text}};
    json answer = {{"id", "chatcmpl-standin"},
                   {"object", "chat.completion"},
                   {"model", model},
                   {"usage", {{"prompt_tokens", turn.usage.value("input", 0)}, {"completion_tokens", turn.usage.value("output", 0)}}}};
    // With address_list the citations key is there even when empty, while annotations appear only
    // when something was cited. web_search isn't read in this form, so a turn with results alone
    // shows no trace of its search.
    if (address_list) {
        json addresses = json::array();
        for (const auto& cited : turn.citations) addresses.push_back(cited.value("url", ""));
        answer["citations"] = addresses;
    } else if (!turn.citations.empty()) {
        json annotations = json::array();
        for (const auto& cited : turn.citations)
            annotations.push_back({{"type", "url_citation"},
                                   {"url_citation", {{"url", cited.value("url", "")}, {"title", cited.value("title", "")}}}});
        message["annotations"] = annotations;
    }
    // The message is copied into choices here, so its annotations have to be in place before this
    // line.
    answer["choices"] = json::array({{{"index", 0}, {"message", message}, {"finish_reason", turn.cut_off ? "length" : "stop"}}});
    return answer;
}

}  // namespace pellora::provider_standin
