#include "routes_chat.hpp"

#include <deque>
#include <memory>
#include <mutex>

namespace pellora::provider_standin {

using nlohmann::json;

namespace {

// One scripted answer, whatever the family.
struct ChatTurn {
    std::string thinking;
    std::string text;
    json tool_calls = json::array();  // [{id, name, arguments}]
    json usage = json::object();      // {input, output, cacheRead}
    json web_search;                  // null, or {query, results: [{title, url}]} (anthropic only)
    std::size_t pieces = 3;           // deltas each text is split into
    std::size_t stall_after = 0;      // events sent before the stall (0: none)
    std::chrono::milliseconds stall{0};
    std::size_t cut_after = 0;        // events sent before the connection drops (0: never)
};

struct ChatQueue {
    std::mutex lock;
    std::deque<ChatTurn> turns;
};

ChatTurn parse_turn(const json& in) {
    ChatTurn turn;
    turn.thinking = in.value("thinking", "");
    turn.text = in.value("text", "");
    if (in.contains("toolCalls") && in["toolCalls"].is_array()) turn.tool_calls = in["toolCalls"];
    if (in.contains("usage") && in["usage"].is_object()) turn.usage = in["usage"];
    if (in.contains("webSearch") && in["webSearch"].is_object()) turn.web_search = in["webSearch"];
    turn.pieces = std::max<std::size_t>(1, in.value("pieces", std::size_t{3}));
    turn.stall_after = in.value("stallAfterEvents", std::size_t{0});
    turn.stall = std::chrono::milliseconds(in.value("stallMs", 0));
    turn.cut_after = in.value("cutAfterEvents", std::size_t{0});
    return turn;
}

std::vector<std::string> split(const std::string& text, std::size_t pieces) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t size = std::max<std::size_t>(1, (text.size() + pieces - 1) / pieces);
    for (std::size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
    return out;
}

std::string data_event(const json& data) { return "data: " + data.dump() + "\n\n"; }
std::string named_event(const std::string& name, const json& data) { return "event: " + name + "\n" + data_event(data); }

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
    for (std::size_t i = 0; i < turn.tool_calls.size(); ++i) {
        const json& call = turn.tool_calls[i];
        events.push_back(chunk({{"tool_calls", json::array({{{"index", i}, {"id", call.value("id", "")}, {"type", "function"},
                                                             {"function", {{"name", call.value("name", "")}, {"arguments", ""}}}}})}}));
        for (const auto& part : split(call.value("arguments", json::object()).dump(), 2))
            events.push_back(chunk({{"tool_calls", json::array({{{"index", i}, {"function", {{"arguments", part}}}}})}}));
    }
    events.push_back(chunk(json::object(), turn.tool_calls.empty() ? "stop" : "tool_calls"));
    std::uint64_t cached = turn.usage.value("cacheRead", std::uint64_t{0});
    events.push_back(data_event({{"id", "chatcmpl-standin"},
                                 {"choices", json::array()},
                                 {"usage", {{"prompt_tokens", turn.usage.value("input", std::uint64_t{0}) + cached},
                                            {"completion_tokens", turn.usage.value("output", std::uint64_t{0})},
                                            {"prompt_tokens_details", {{"cached_tokens", cached}}}}}}));
    events.push_back("data: [DONE]\n\n");
    return events;
}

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
    auto block = [&](json start, const char* delta_type, const char* member, const std::vector<std::string>& parts) {
        events.push_back(named_event("content_block_start", {{"type", "content_block_start"}, {"index", index}, {"content_block", std::move(start)}}));
        for (const auto& part : parts)
            events.push_back(named_event("content_block_delta",
                                         {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", delta_type}, {member, part}}}}));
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
    events.push_back(named_event("message_delta", {{"type", "message_delta"},
                                                   {"delta", {{"stop_reason", turn.tool_calls.empty() ? "end_turn" : "tool_use"}}},
                                                   {"usage", {{"output_tokens", turn.usage.value("output", 0)}}}}));
    events.push_back(named_event("message_stop", {{"type", "message_stop"}}));
    return events;
}

void stream(devbackend::Backend& backend, httplib::Response& response, const ChatTurn& turn, std::vector<std::string> events) {
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream", [&backend, turn, events = std::move(events)](std::size_t, httplib::DataSink& sink) {
            for (std::size_t i = 0; i < events.size(); ++i) {
                if (turn.stall_after && i == turn.stall_after) backend.pause(turn.stall);
                if (turn.cut_after && i == turn.cut_after) return false;  // drops the connection mid-answer
                if (!sink.write(events[i].data(), events[i].size())) return false;
            }
            sink.done();
            return true;
        });
}

}  // namespace

void add_chat_routes(devbackend::Backend& backend) {
    auto queue = std::make_shared<ChatQueue>();
    backend.on_reset([queue] {
        std::lock_guard guard(queue->lock);
        queue->turns.clear();
    });
    backend.route("POST", "/__control/chat", [queue](const httplib::Request& request, httplib::Response& response,
                                                     const devbackend::Captures&) {
        json in = json::parse(request.body, nullptr, false);
        if (in.is_object()) in = json::array({in});
        if (!in.is_array()) return devbackend::answer_error(response, 400, "bad_request", "Send a turn object or an array of them.");
        std::lock_guard guard(queue->lock);
        for (const auto& turn : in) {
            if (!turn.is_object()) return devbackend::answer_error(response, 400, "bad_request", "Every turn is an object.");
            queue->turns.push_back(parse_turn(turn));
        }
        devbackend::answer_json(response, 200, {{"queued", queue->turns.size()}});
    });
    auto next_turn = [queue] {
        std::lock_guard guard(queue->lock);
        if (queue->turns.empty()) return parse_turn({{"text", "Hello from the stand-in."}, {"usage", {{"input", 10}, {"output", 5}}}});
        ChatTurn turn = queue->turns.front();
        queue->turns.pop_front();
        return turn;
    };
    backend.route("POST", "/openai(/.*)?/chat/completions",
                  [&backend, next_turn](const httplib::Request& request, httplib::Response& response, const devbackend::Captures&) {
                      json body = json::parse(request.body, nullptr, false);
                      ChatTurn turn = next_turn();
                      stream(backend, response, turn, openai_events(turn, body.is_object() ? body.value("model", "") : ""));
                  });
    backend.route("POST", "/anthropic(/.*)?/messages",
                  [&backend, next_turn](const httplib::Request& request, httplib::Response& response, const devbackend::Captures&) {
                      json body = json::parse(request.body, nullptr, false);
                      ChatTurn turn = next_turn();
                      stream(backend, response, turn, anthropic_events(turn, body.is_object() ? body.value("model", "") : ""));
                  });
}

}  // namespace pellora::provider_standin
