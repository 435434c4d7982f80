// The "anthropic-messages" family: POST {base}/messages, streamed.
#include <map>

#include "providers/answer_builder.hpp"
#include "providers/families.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// Without a mimeType the picture is declared PNG. The data goes out as the base64 text it already
// is, with nothing decoded or checked.
json image_block(const json& block) {
    return {{"type", "image"},
            {"source", {{"type", "base64"}, {"media_type", block.value("mimeType", "image/png")}, {"data", block.value("data", "")}}}};
}

// Serves both a user message and the inside of a tool result, so the two follow the same rules.
// Empty text is dropped because the provider refuses empty text blocks; other block kinds are left
// out, and the result may be an empty array.
json user_blocks(const json& content) {
    json out = json::array();
    for (const auto& block : content) {
        std::string type = block.value("type", "");
        if (type == "text" && !block.value("text", "").empty()) out.push_back({{"type", "text"}, {"text", block["text"]}});
        if (type == "image") out.push_back(image_block(block));
    }
    return out;
}

// Keeps the blocks in their stored order, so signed thinking still stands before the call it led
// to. Unsigned thinking and empty text vanish, which can leave nothing at all; wire_messages then
// skips the message.
json assistant_blocks(const json& content) {
    json out = json::array();
    for (const auto& block : content) {
        std::string type = block.value("type", "");
        if (type == "text" && !block.value("text", "").empty()) {
            out.push_back({{"type", "text"}, {"text", block["text"]}});
        } else if (type == "thinking" && block.contains("signature")) {
            // Thinking goes back only with its signature; without one the
            // provider would refuse the whole request.
            out.push_back({{"type", "thinking"}, {"thinking", block.value("thinking", "")}, {"signature", block["signature"]}});
        } else if (type == "toolCall") {
            // The id must go back exactly as it came, since the tool_result that answers this call
            // names it in tool_use_id. The input is sent as a JSON object, not as text.
            out.push_back({{"type", "tool_use"}, {"id", block.value("id", "")}, {"name", block.value("name", "")},
                           {"input", block.value("arguments", json::object())}});
        } else if (type == "providerBlock" && block.contains("raw")) {
            // The block was stored whole when it was streamed, so it needs no translation here.
            out.push_back(block["raw"]);
        }
    }
    return out;
}

// Tool results have no role of their own in this interface: they travel as blocks of a "user"
// message. For example, two toolResult messages followed by a user text become one "user" message
// with three blocks, the results first.
json wire_messages(const json& messages) {
    json out = json::array();
    for (const auto& message : messages) {
        std::string role = message.value("role", "");
        const json content = message.value("content", json::array());
        json blocks;
        std::string wire_role = "user";
        if (role == "user") {
            blocks = user_blocks(content);
        } else if (role == "assistant") {
            blocks = assistant_blocks(content);
            wire_role = "assistant";
        } else if (role == "toolResult") {
            json inner = user_blocks(content);
            json result = {{"type", "tool_result"}, {"tool_use_id", message.value("toolCallId", "")}, {"is_error", message.value("isError", false)}};
            // A tool that returned neither text nor a picture sends its result without content;
            // the result block itself still goes, because a tool_use without its tool_result would
            // be refused.
            if (!inner.empty()) result["content"] = std::move(inner);
            blocks = json::array({std::move(result)});
        }
        // Skips messages that came out empty, and roles not handled above, whose blocks are still
        // null. This has to come before the join below: when an assistant message is skipped, the
        // user messages on either side of it meet and are merged.
        if (blocks.empty()) continue;
        // The provider wants the roles to alternate: tool results and what
        // follows them join one "user" message.
        if (!out.empty() && out.back()["role"] == wire_role) {
            for (auto& block : blocks) out.back()["content"].push_back(std::move(block));
        } else {
            out.push_back({{"role", wire_role}, {"content", std::move(blocks)}});
        }
    }
    return out;
}

// Tokens allowed for thinking, before the caller caps them by the answer's size. A level not named
// here, such as "high", gets the largest budget.
std::uint64_t thinking_budget(const std::string& level) {
    if (level == "minimal" || level == "low") return 2048;
    if (level == "medium") return 8192;
    return 16384;
}

}  // namespace

// Builds the request, then lets the reader's callback turn events into blocks of `answer` as they
// arrive. The callback holds the locals below by reference, so they have to live until
// stream_answer returns.
json stream_anthropic_messages(const platform::HttpClient& client, const ModelRequest& request, StreamSink& sink,
                               const std::atomic<bool>& stop) {
    // A limit of 0 means the model states none and becomes 8192; anything above 32000 is cut to
    // that, so 64000 asks for 32000.
    std::uint64_t max_tokens = std::min<std::uint64_t>(request.model.model.max_tokens ? request.model.model.max_tokens : 8192, 32000);
    json body = {{"model", request.model.model.id},
                 {"max_tokens", max_tokens},
                 {"system", request.system_prompt},
                 {"messages", wire_messages(request.messages)},
                 {"stream", true}};
    json tools = json::array();
    for (const auto& tool : request.tools)
        tools.push_back({{"name", tool["name"]}, {"description", tool["description"]}, {"input_schema", tool["parameters"]}});
    // The name given here is what the callback looks for in a server_tool_use block to recognise a
    // search.
    if (request.provider_web_search) tools.push_back({{"type", "web_search_20250305"}, {"name", "web_search"}, {"max_uses", 5}});
    if (!tools.empty()) body["tools"] = std::move(tools);
    if (!request.model.thinking_level.empty() && request.model.model.reasoning) {
        // Thinking counts towards max_tokens, so it may take at most half and leaves room for the
        // answer. With "medium" and max_tokens 8192 the budget is 4096 rather than 8192; with
        // "high" and 32000 it is 16000 rather than 16384.
        std::uint64_t budget = std::min<std::uint64_t>(thinking_budget(request.model.thinking_level), max_tokens / 2);
        body["thinking"] = {{"type", "enabled"}, {"budget_tokens", budget}};
    }

    std::vector<platform::HttpHeader> headers{{"anthropic-version", "2023-06-01"}};
    // A key wins over a sign-in when both are there, and each has its own header. A null
    // credential adds neither.
    if (request.credential.is_object()) {
        if (request.credential.contains("key"))
            headers.push_back({"x-api-key", request.credential.value("key", "")});
        else if (request.credential.contains("access"))
            headers.push_back({"Authorization", "Bearer " + request.credential.value("access", "")});
    }

    AnswerBuilder answer(request, sink);
    std::map<int, std::size_t> blocks;      // the provider's block index → ours
    // Input JSON by our block index, gathered until the block stops. An entry also marks that the
    // block still has input to put in place at its stop event.
    std::map<std::size_t, std::string> args;
    std::string stream_error;
    bool message_stopped = false;

    SseReader reader([&](const std::string&, const std::string& data) {
        json event = json::parse(data, nullptr, false);
        // Data that isn't valid JSON parses to a discarded value instead of throwing, and is
        // passed over here like any other non-object.
        if (!event.is_object()) return;
        std::string type = event.value("type", "");
        if (type == "message_start" && event.contains("message")) {
            const json usage = event["message"].value("usage", json::object());
            answer.set_usage("input", usage.value("input_tokens", std::uint64_t{0}));
            answer.set_usage("cacheRead", usage.value("cache_read_input_tokens", std::uint64_t{0}));
            answer.set_usage("cacheWrite", usage.value("cache_creation_input_tokens", std::uint64_t{0}));
            // A first count only; the one in message_delta replaces it later, as that figure is
            // cumulative and not to be added.
            answer.set_usage("output", usage.value("output_tokens", std::uint64_t{0}));
        } else if (type == "content_block_start") {
            const json block = event.value("content_block", json::object());
            std::string kind = block.value("type", "");
            int index = event.value("index", 0);
            if (kind == "text") {
                blocks[index] = answer.open_block({{"type", "text"}, {"text", block.value("text", "")}});
            } else if (kind == "thinking") {
                blocks[index] = answer.open_block({{"type", "thinking"}, {"thinking", block.value("thinking", "")}});
            } else if (kind == "tool_use") {
                blocks[index] = answer.open_block({{"type", "toolCall"}, {"id", block.value("id", "")}, {"name", block.value("name", "")}, {"arguments", json::object()}});
            } else {
                // The provider's own tools (its web search and its results)
                // are kept as they came, to be sent back with the history.
                blocks[index] = answer.open_block({{"type", "providerBlock"}, {"raw", block}});
                // The empty entry makes sure the stop event reports the search even if no input
                // piece arrives. A tool_use block gets its entry from its first piece instead, and
                // without one keeps the empty arguments it was opened with.
                if (kind == "server_tool_use" && block.value("name", "") == "web_search") args[blocks[index]] = "";
            }
        } else if (type == "content_block_delta") {
            auto found = blocks.find(event.value("index", 0));
            if (found == blocks.end()) return;
            const json delta = event.value("delta", json::object());
            std::string kind = delta.value("type", "");
            if (kind == "text_delta") answer.append_text(found->second, delta.value("text", ""));
            if (kind == "thinking_delta") answer.append_thinking(found->second, delta.value("thinking", ""));
            // The signature may come in pieces, so each is added to what is there. It is written
            // straight into the message and not announced as a change; assistant_blocks needs it
            // to send this thinking back.
            if (kind == "signature_delta") answer.block(found->second)["signature"] = answer.block(found->second).value("signature", "") + delta.value("signature", "");
            // A piece alone is rarely valid JSON, so it is only collected: {"que and ry":"x"} can
            // be parsed once joined.
            if (kind == "input_json_delta") args[found->second] += delta.value("partial_json", "");
        } else if (type == "content_block_stop") {
            auto found = blocks.find(event.value("index", 0));
            // Blocks without gathered input, such as text and thinking, have nothing left to do
            // here.
            if (found == blocks.end() || !args.contains(found->second)) return;
            json block = answer.block(found->second);
            json input = json::parse(args[found->second].empty() ? "{}" : args[found->second], nullptr, false);
            // Broken or non-object input becomes {}, so the block keeps a valid shape for the next
            // request.
            if (!input.is_object()) input = json::object();
            args.erase(found->second);
            if (block.value("type", "") == "toolCall") {
                block["arguments"] = std::move(input);
                answer.replace_block(found->second, std::move(block));
            } else {
                // The input goes into the raw block, because that is what assistant_blocks sends
                // back later.
                block["raw"]["input"] = input;
                answer.replace_block(found->second, block);
                sink.searched(input.value("query", ""));
            }
        } else if (type == "message_delta") {
            const json delta = event.value("delta", json::object());
            if (delta.contains("stop_reason") && delta["stop_reason"].is_string()) {
                std::string reason = delta["stop_reason"];
                // "tool_use" and "max_tokens" have names of their own here; every other reason,
                // such as "end_turn", counts as "stop".
                answer.set_stop_reason(reason == "tool_use" ? "toolUse" : reason == "max_tokens" ? "length" : "stop");
            }
            if (event.contains("usage") && event["usage"].is_object())
                answer.set_usage("output", event["usage"].value("output_tokens", std::uint64_t{0}));
        } else if (type == "message_stop") {
            message_stopped = true;
        } else if (type == "error") {
            stream_error = event.value("error", json::object()).dump();
        }
    });

    if (auto ended = stream_answer(client, request.model.base_url + "/messages", std::move(headers), body.dump(), stop, reader, answer))
        return *ended;
    // Comes before the check for a missing end: an error event usually means no message_stop
    // follows, and the provider's own words would be lost behind a connection error.
    if (!stream_error.empty()) return answer.finish("Provider error: " + stream_error);
    // Either sign of an end will do, message_stop or a stop reason. With neither, the stream broke
    // off and the partial answer is marked as an error.
    if (!message_stopped && answer.stop_reason().empty())
        return answer.finish("Connection error: the answer ended before it finished");
    return answer.finish();
}

}  // namespace pellora::agent
