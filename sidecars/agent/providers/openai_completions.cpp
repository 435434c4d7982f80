// The "openai-completions" family: POST {base}/chat/completions, streamed.
#include <map>

#include "providers/answer_builder.hpp"
#include "providers/content_blocks.hpp"
#include "providers/families.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

json image_part(const json& block) {
    return {{"type", "image_url"},
            {"image_url", {{"url", image_data_url(block)}}}};
}

// Empty text is kept here, and block kinds other than text and image are left out.
json user_content(const json& content) {
    json parts = json::array();
    for (const auto& block : content) {
        std::string type = block.value("type", "");
        if (type == "text") parts.push_back({{"type", "text"}, {"text", block.value("text", "")}});
        if (type == "image") parts.push_back(image_part(block));
    }
    return parts;
}

// The system prompt is the first message of the list, since this interface has no separate field
// for it. Thinking blocks aren't sent back, and messages of other roles are passed over.
json wire_messages(const ModelRequest& request) {
    json out = json::array({{{"role", "system"}, {"content", request.system_prompt}}});
    for (const auto& message : request.messages) {
        std::string role = message.value("role", "");
        const json content = message.value("content", json::array());
        if (role == "user") {
            out.push_back({{"role", "user"}, {"content", user_content(content)}});
        } else if (role == "assistant") {
            json wire = {{"role", "assistant"}};
            std::string text = text_of_blocks(content);
            wire["content"] = text.empty() ? json() : json(text);
            // Arguments travel as JSON text inside the JSON, hence dump(): the object {"path":"a"}
            // goes out as the string "{\"path\":\"a\"}".
            json calls = json::array();
            for (const auto& block : content)
                if (block.value("type", "") == "toolCall")
                    calls.push_back({{"id", block.value("id", "")},
                                     {"type", "function"},
                                     {"function", {{"name", block.value("name", "")}, {"arguments", block.value("arguments", json::object()).dump()}}}});
            if (!calls.empty()) wire["tool_calls"] = std::move(calls);
            if (wire["content"].is_null() && calls.empty()) continue;
            out.push_back(std::move(wire));
        } else if (role == "toolResult") {
            // tool_call_id has to equal the id of the call it answers. A result without text sends
            // an empty string.
            out.push_back({{"role", "tool"},
                           {"tool_call_id", message.value("toolCallId", "")},
                           {"content", text_of_blocks(content)}});
            // A tool message carries text only: pictures a tool looked at
            // follow as the person's part.
            json images = json::array();
            for (const auto& block : content)
                if (block.value("type", "") == "image") images.push_back(image_part(block));
            if (!images.empty()) out.push_back({{"role", "user"}, {"content", std::move(images)}});
        }
    }
    return out;
}

}  // namespace

// Text and reasoning are passed on as they arrive, while call arguments are gathered and put in
// place after the stream. The reader's callback holds the locals below by reference, so they must
// outlive stream_answer.
json stream_openai_completions(const platform::HttpClient& client, const ModelRequest& request, StreamSink& sink,
                               const std::atomic<bool>& stop) {
    // Without include_usage a streamed answer carries no token counts.
    json body = {{"model", request.model.model.id},
                 {"messages", wire_messages(request)},
                 {"stream", true},
                 {"stream_options", {{"include_usage", true}}}};
    if (!request.tools.empty()) {
        json tools = json::array();
        for (const auto& tool : request.tools)
            tools.push_back({{"type", "function"},
                             {"function", {{"name", tool["name"]}, {"description", tool["description"]}, {"parameters", tool["parameters"]}}}});
        body["tools"] = std::move(tools);
    }
    if (!request.model.thinking_level.empty()) body["reasoning_effort"] = request.model.thinking_level;

    std::vector<platform::HttpHeader> headers;
    if (request.credential.is_object()) {
        // The key is preferred and the sign-in token is the fallback; both go out as a bearer
        // token. An empty secret sends no header at all.
        std::string secret = request.credential.value("key", request.credential.value("access", ""));
        if (!secret.empty()) headers.push_back({"Authorization", "Bearer " + secret});
    }

    AnswerBuilder answer(request, sink);
    // One block of each kind for the whole answer, opened when its first piece arrives. Their
    // order in the message is therefore the order in which they first appeared, and later pieces
    // join the same block even if calls came in between.
    std::optional<std::size_t> text_block, thinking_block;
    std::map<int, std::size_t> call_blocks;         // the provider's call index → block
    std::map<std::size_t, std::string> call_args;   // block → arguments as they came
    std::string stream_error;

    SseReader reader([&](const std::string&, const std::string& data) {
        // The closing mark of the stream is plain text, not JSON.
        if (data == "[DONE]") return;
        json event = json::parse(data, nullptr, false);
        if (!event.is_object()) return;
        if (event.contains("error")) {
            // Only noted here: the stream is read on, and the error is reported once it has ended,
            // with the content that arrived before it.
            stream_error = event["error"].dump();
            return;
        }
        // Has to stand before the check on choices, because the chunk that carries the usage comes
        // with an empty choices array.
        if (event.contains("usage")) answer.set_openai_usage(event["usage"], "prompt_tokens", "prompt_tokens_details", "completion_tokens");
        if (!event.contains("choices") || !event["choices"].is_array() || event["choices"].empty()) return;
        const json& choice = event["choices"][0];
        const json delta = choice.value("delta", json::object());
        // Servers that speak this interface differ in what they call the reasoning; both names
        // feed the one thinking block.
        for (const char* member : {"reasoning_content", "reasoning"}) {
            if (!delta.contains(member) || !delta[member].is_string()) continue;
            if (!thinking_block) thinking_block = answer.open_block({{"type", "thinking"}, {"thinking", ""}});
            answer.append_thinking(*thinking_block, delta[member].get<std::string>());
        }
        if (delta.contains("content") && delta["content"].is_string()) {
            if (!text_block) text_block = answer.open_block({{"type", "text"}, {"text", ""}});
            answer.append_text(*text_block, delta["content"].get<std::string>());
        }
        if (delta.contains("tool_calls") && delta["tool_calls"].is_array()) {
            for (const auto& call : delta["tool_calls"]) {
                int index = call.value("index", 0);
                // The first piece of a call brings its id and name, later ones usually just the
                // index and more argument text. With index 0 sending {"a" and then :1}, the first
                // opens the block and both end up in one string, {"a":1}.
                auto found = call_blocks.find(index);
                const json function = call.value("function", json::object());
                if (found == call_blocks.end()) {
                    json block = {{"type", "toolCall"}, {"id", call.value("id", "")}, {"name", function.value("name", "")}, {"arguments", json::object()}};
                    found = call_blocks.emplace(index, answer.open_block(std::move(block))).first;
                }
                if (function.contains("arguments") && function["arguments"].is_string())
                    call_args[found->second] += function["arguments"].get<std::string>();
            }
        }
        if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) {
            std::string reason = choice["finish_reason"];
            // "tool_calls" and "length" are told apart; any other reason counts as "stop".
            answer.set_stop_reason(reason == "tool_calls" ? "toolUse" : reason == "length" ? "length" : "stop");
        }
    });

    // A message that ended early is returned as it stands, so its calls keep the empty arguments
    // they were opened with.
    if (auto ended = stream_answer(client, request.model.base_url + "/chat/completions", std::move(headers), body.dump(), stop, reader, answer))
        return *ended;
    // Arguments can be parsed only now that their last piece is in. Empty or broken text gives {},
    // and a call that never sent a piece has no entry and keeps the {} from its opening.
    for (const auto& [index, text] : call_args) {
        json block = answer.block(index);
        json args = json::parse(text.empty() ? "{}" : text, nullptr, false);
        block["arguments"] = args.is_object() ? args : json::object();
        answer.replace_block(index, std::move(block));
    }
    if (!stream_error.empty()) return answer.finish("Provider error: " + stream_error);
    // Some servers finish with "stop" although they made calls, so the calls decide. "length"
    // stays, because a call cut off by the limit may have incomplete arguments.
    if (!call_blocks.empty() && answer.stop_reason() != "length") answer.set_stop_reason("toolUse");
    if (answer.stop_reason().empty()) return answer.finish("Connection error: the answer ended before it finished");
    return answer.finish();
}

}  // namespace pellora::agent
