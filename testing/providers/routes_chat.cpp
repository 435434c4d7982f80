/*
 * Plays scripted turns back in the wire formats of three chat interfaces. A POST to
 * /__control/chat fills the shared queue; each chat request takes one turn from it and either
 * answers with a single JSON body or has one of the *_events functions build the whole event list,
 * which stream() then sends. Because the list exists before the first byte leaves, stalls and cuts
 * can be placed by event number. All three interfaces draw from the same queue, so the order of
 * requests decides which gets which turn.
 */
#include "routes_chat.hpp"

#include "search_answers.hpp"

namespace pellora::provider_standin {

using nlohmann::json;

namespace {

// Cuts text into at most `pieces` runs of equal size, the last possibly shorter, by rounding the
// size up: 24 bytes in 3 pieces give 8, 8 and 8, while 5 bytes in 4 pieces give 2, 2 and 1. pieces
// must not be 0. An empty text gives no pieces, so no delta event is sent for it.
std::vector<std::string> split(const std::string& text, std::size_t pieces) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t size = std::max<std::size_t>(1, (text.size() + pieces - 1) / pieces);
    for (std::size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
    return out;
}

// One server-sent event. dump() without an indent stays on one line and escapes newlines inside
// strings, so a single data: line is enough; the blank line ends the event.
std::string data_event(const json& data) { return "data: " + data.dump() + "\n\n"; }
std::string named_event(const std::string& name, const json& data) { return "event: " + name + "\n" + data_event(data); }

// Builds chat completion chunks in a fixed order: role, reasoning, text, tool calls, finish
// reason, usage, end marker. Reasoning, text or calls that the turn lacks add no chunks.
std::vector<std::string> openai_events(const ChatTurn& turn, const std::string& model) {
    std::vector<std::string> events;
    auto chunk = [&](json delta, json finish = nullptr) {
        return data_event({{"id", "chatcmpl-standin"},
                           {"object", "chat.completion.chunk"},
                           {"model", model},
                           {"choices", json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}});
    };
    events.push_back(chunk({{"role", "assistant"}}));
    for (const auto& part : split(turn.thinking, turn.pieces)) events.push_back(chunk({{"reasoning_content", part}}));
    for (const auto& part : split(turn.text, turn.pieces)) events.push_back(chunk({{"content", part}}));
    // A call opens with its id, name and empty arguments; the fragments that follow carry only the
    // index, so a client has to join them by it. Arguments {"a":1} are 7 bytes and go out as {"a"
    // and :1}.
    for (std::size_t i = 0; i < turn.tool_calls.size(); ++i) {
        const json& call = turn.tool_calls[i];
        events.push_back(chunk({{"tool_calls", json::array({{{"index", i}, {"id", call.value("id", "")}, {"type", "function"},
                                                             {"function", {{"name", call.value("name", "")}, {"arguments", ""}}}}})}}));
        for (const auto& part : split(call.value("arguments", json::object()).dump(), 2))
            events.push_back(chunk({{"tool_calls", json::array({{{"index", i}, {"function", {{"arguments", part}}}}})}}));
    }
    events.push_back(chunk(json::object(), turn.tool_calls.empty() ? "stop" : "tool_calls"));
    // Here the prompt count includes the cached tokens: input 10 and cacheRead 4 give
    // prompt_tokens 14 and cached_tokens 4. The chunk comes after the finish reason and its
    // choices are empty, so a client cannot count on choices[0].
    std::uint64_t cached = turn.usage.value("cacheRead", std::uint64_t{0});
    events.push_back(data_event({{"id", "chatcmpl-standin"},
                                 {"choices", json::array()},
                                 {"usage", {{"prompt_tokens", turn.usage.value("input", std::uint64_t{0}) + cached},
                                            {"completion_tokens", turn.usage.value("output", std::uint64_t{0})},
                                            {"prompt_tokens_details", {{"cached_tokens", cached}}}}}}));
    events.push_back("data: [DONE]\n\n");
    return events;
}

// Builds named events around numbered content blocks, in the order thinking, search, text, tool
// calls. Input and cached tokens are reported side by side here, not summed: input 10 and
// cacheRead 4 stay 10 and 4.
std::vector<std::string> anthropic_events(const ChatTurn& turn, const std::string& model) {
    std::vector<std::string> events;
    events.push_back(named_event("message_start",
                                 {{"type", "message_start"},
                                  {"message", {{"id", "msg_standin"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                                               {"content", json::array()},
                                               {"usage", {{"input_tokens", turn.usage.value("input", 0)},
                                                          {"cache_read_input_tokens", turn.usage.value("cacheRead", 0)},
                                                          {"output_tokens", 1}}}}}}));
    int index = 0;
    // Sends one block from start to stop and then moves index on, so blocks never overlap and
    // their numbers have no gaps. `member` names the delta field that holds each part.
    auto block = [&](json start, const char* delta_type, const char* member, const std::vector<std::string>& parts) {
        events.push_back(named_event("content_block_start", {{"type", "content_block_start"}, {"index", index}, {"content_block", std::move(start)}}));
        for (const auto& part : parts)
            events.push_back(named_event("content_block_delta",
                                         {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", delta_type}, {member, part}}}}));
        // A thinking block also gets a signature delta, after its text and before its stop.
        if (std::string(delta_type) == "thinking_delta")
            events.push_back(named_event("content_block_delta", {{"type", "content_block_delta"}, {"index", index},
                                                                 {"delta", {{"type", "signature_delta"}, {"signature", "c3RhbmQtaW4="}}}}));
        events.push_back(named_event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
        ++index;
    };
    if (!turn.thinking.empty()) block({{"type", "thinking"}, {"thinking", ""}}, "thinking_delta", "thinking", split(turn.thinking, turn.pieces));
    if (turn.web_search.is_object()) {
        // The provider's own search: its call, then its results, both in the answer.
        const std::string id = "srvtoolu_standin" + std::to_string(index);
        // The id was built before this call advances index, and the result block repeats it to
        // point back at the search: srvtoolu_standin1 after a thinking block, srvtoolu_standin0
        // without one.
        block({{"type", "server_tool_use"}, {"id", id}, {"name", "web_search"}, {"input", json::object()}}, "input_json_delta",
              "partial_json", split(json{{"query", turn.web_search.value("query", "")}}.dump(), 2));
        json results = json::array();
        for (const auto& found : turn.web_search.value("results", json::array()))
            results.push_back({{"type", "web_search_result"}, {"title", found.value("title", "")}, {"url", found.value("url", "")},
                               {"encrypted_content", "c3RhbmQtaW4="}});
        block({{"type", "web_search_tool_result"}, {"tool_use_id", id}, {"content", std::move(results)}}, "", "", {});
    }
    if (!turn.text.empty()) block({{"type", "text"}, {"text", ""}}, "text_delta", "text", split(turn.text, turn.pieces));
    for (const auto& call : turn.tool_calls)
        block({{"type", "tool_use"}, {"id", call.value("id", "")}, {"name", call.value("name", "")}, {"input", json::object()}},
              "input_json_delta", "partial_json", split(call.value("arguments", json::object()).dump(), 2));
    // The turn's output count is sent only here; message_start carried a fixed 1.
    events.push_back(named_event("message_delta", {{"type", "message_delta"},
                                                   {"delta", {{"stop_reason", turn.tool_calls.empty() ? "end_turn" : "tool_use"}}},
                                                   {"usage", {{"output_tokens", turn.usage.value("output", 0)}}}}));
    events.push_back(named_event("message_stop", {{"type", "message_stop"}}));
    return events;
}

// Builds a response as numbered output items between response.created and response.completed:
// reasoning, search, message, then function calls.
std::vector<std::string> responses_events(const ChatTurn& turn, const std::string& model) {
    std::vector<std::string> events;
    // The event name is read from the data's own type, so the two cannot differ.
    auto event = [&](json data) {
        std::string name = data.value("type", "");
        events.push_back(named_event(name, data));
    };
    event({{"type", "response.created"}, {"response", {{"id", "resp_standin"}, {"status", "in_progress"}, {"model", model}}}});
    int index = 0;
    // One output item: added, its pieces, done.
    auto item = [&](json added, const std::vector<json>& pieces, json done) {
        event({{"type", "response.output_item.added"}, {"output_index", index}, {"item", std::move(added)}});
        // Copied, not referenced, because output_index is known only here and has to be added to
        // each piece.
        for (auto piece : pieces) {
            piece["output_index"] = index;
            event(std::move(piece));
        }
        event({{"type", "response.output_item.done"}, {"output_index", index}, {"item", std::move(done)}});
        ++index;
    };
    if (!turn.thinking.empty()) {
        std::vector<json> pieces;
        for (const auto& part : split(turn.thinking, turn.pieces))
            pieces.push_back({{"type", "response.reasoning_summary_text.delta"}, {"summary_index", 0}, {"delta", part}});
        item({{"type", "reasoning"}, {"id", "rs_standin"}}, pieces, {{"type", "reasoning"}, {"id", "rs_standin"}});
    }
    if (turn.web_search.is_object()) {
        json search = {{"type", "web_search_call"}, {"id", "ws_standin"}, {"status", "completed"},
                       {"action", {{"type", "search"}, {"query", turn.web_search.value("query", "")}}}};
        // No pieces: the search goes from in_progress straight to completed, and only the finished
        // item holds the query.
        item({{"type", "web_search_call"}, {"id", "ws_standin"}, {"status", "in_progress"}}, {}, search);
    }
    if (!turn.text.empty()) {
        std::vector<json> pieces;
        for (const auto& part : split(turn.text, turn.pieces))
            pieces.push_back({{"type", "response.output_text.delta"}, {"item_id", "msg_standin"}, {"content_index", 0}, {"delta", part}});
        item({{"type", "message"}, {"id", "msg_standin"}, {"role", "assistant"}, {"content", json::array()}}, pieces,
             {{"type", "message"}, {"id", "msg_standin"}, {"role", "assistant"},
              {"content", json::array({{{"type", "output_text"}, {"text", turn.text}}})}});
    }
    // The arguments travel three times: in fragments, whole in the arguments.done piece, and whole
    // in the finished item. done is copied from added before added is moved from, then gets the
    // arguments.
    for (const auto& call : turn.tool_calls) {
        std::string arguments = call.value("arguments", json::object()).dump();
        json added = {{"type", "function_call"}, {"id", "fc_" + call.value("id", "")}, {"call_id", call.value("id", "")},
                      {"name", call.value("name", "")}, {"arguments", ""}};
        std::vector<json> pieces;
        for (const auto& part : split(arguments, 2)) pieces.push_back({{"type", "response.function_call_arguments.delta"}, {"delta", part}});
        pieces.push_back({{"type", "response.function_call_arguments.done"}, {"arguments", arguments}});
        json done = added;
        done["arguments"] = arguments;
        item(std::move(added), pieces, std::move(done));
    }
    std::uint64_t cached = turn.usage.value("cacheRead", std::uint64_t{0});
    event({{"type", "response.completed"},
           {"response", {{"id", "resp_standin"}, {"status", "completed"}, {"model", model},
                         {"usage", {{"input_tokens", turn.usage.value("input", std::uint64_t{0}) + cached},
                                    {"output_tokens", turn.usage.value("output", std::uint64_t{0})},
                                    {"input_tokens_details", {{"cached_tokens", cached}}}}}}}});
    return events;
}

// Sends the events as a chunked body. The provider lambda runs after the route handler has
// returned, so it owns its turn and events; backend is held by reference and must outlive the
// response.
void stream(devbackend::Backend& backend, httplib::Response& response, const ChatTurn& turn, std::vector<std::string> events) {
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream", [&backend, turn, events = std::move(events)](std::size_t, httplib::DataSink& sink) {
            for (std::size_t i = 0; i < events.size(); ++i) {
                // The counts are events already sent: stall_after 2 lets events 0 and 1 out and
                // pauses before the third. 0 switches either off, and a count at or past the
                // list's length never takes effect. With equal counts the stall comes before the
                // cut.
                if (turn.stall_after && i == turn.stall_after) backend.pause(turn.stall);
                if (turn.cut_after && i == turn.cut_after) return false;  // drops the connection mid-answer
                if (!sink.write(events[i].data(), events[i].size())) return false;
            }
            // Ends the chunked body properly; a cut answer stops without this, which is how the
            // client can tell.
            sink.done();
            return true;
        });
}

bool streamed(const json& body) { return body.is_object() && body.value("stream", false) == true; }

std::string model_of(const json& body) { return body.is_object() ? body.value("model", "") : ""; }

}  // namespace

void add_chat_routes(devbackend::Backend& backend, std::shared_ptr<TurnQueue> queue) {
    backend.on_reset([queue] { queue->clear(); });
    backend.route("POST", "/__control/chat", [queue](const httplib::Request& request, httplib::Response& response,
                                                     const devbackend::Captures&) {
        json in = json::parse(request.body, nullptr, false);
        if (in.is_object()) in = json::array({in});
        if (!in.is_array()) return devbackend::answer_error(response, 400, "bad_request", "Send a turn object or an array of them.");
        // Checked in full before the first push, so [{"text":"a"}, 5] is refused without queueing
        // its first turn.
        for (const auto& turn : in)
            if (!turn.is_object()) return devbackend::answer_error(response, 400, "bad_request", "Every turn is an object.");
        for (const auto& turn : in) queue->push(parse_turn(turn));
        devbackend::answer_json(response, 200, {{"queued", queue->size()}});
    });
    // A turn's stall holds an answer in one piece back as a whole.
    auto answer_whole = [&backend](httplib::Response& response, const ChatTurn& turn, const json& answer) {
        // stall_after and cut_after play no part here; any stall above zero delays the answer.
        if (turn.stall.count() > 0) backend.pause(turn.stall);
        devbackend::answer_json(response, 200, answer);
    };
    // The optional group accepts a longer path, so /openai/chat/completions and
    // /openai/v1/chat/completions both match. A turn is taken even when the body did not parse;
    // such a body counts as not streamed and names no model.
    backend.route("POST", "/openai(/.*)?/chat/completions",
                  [&backend, queue, answer_whole](const httplib::Request& request, httplib::Response& response, const devbackend::Captures&) {
                      json body = json::parse(request.body, nullptr, false);
                      ChatTurn turn = queue->next();
                      if (!streamed(body))
                          return answer_whole(response, turn, chat_answer(turn, model_of(body), body.is_object() && body.contains("search_parameters")));
                      stream(backend, response, turn, openai_events(turn, model_of(body)));
                  });
    backend.route("POST", "/openai(/.*)?/responses",
                  [&backend, queue, answer_whole](const httplib::Request& request, httplib::Response& response, const devbackend::Captures&) {
                      json body = json::parse(request.body, nullptr, false);
                      ChatTurn turn = queue->next();
                      if (!streamed(body)) return answer_whole(response, turn, responses_answer(turn, model_of(body)));
                      stream(backend, response, turn, responses_events(turn, model_of(body)));
                  });
    backend.route("POST", "/anthropic(/.*)?/messages",
                  [&backend, queue, answer_whole](const httplib::Request& request, httplib::Response& response, const devbackend::Captures&) {
                      json body = json::parse(request.body, nullptr, false);
                      ChatTurn turn = queue->next();
                      if (!streamed(body)) return answer_whole(response, turn, messages_answer(turn, model_of(body)));
                      stream(backend, response, turn, anthropic_events(turn, model_of(body)));
                  });
}

}  // namespace pellora::provider_standin
