// The "openai-responses" family: POST {base}/responses, streamed. Every
// request carries the whole conversation (nothing is stored with the
// provider), so reasoning shows as its summary and isn't sent back.
#include <map>

#include "providers/answer_builder.hpp"
#include "providers/content_blocks.hpp"
#include "providers/families.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// Here image_url is the address itself, not an object around it.
json image_part(const json& block) {
    return {{"type", "input_image"}, {"image_url", image_data_url(block)}};
}

// One message can become several items, as calls and their outputs stand beside the messages
// rather than inside them. An assistant message gives its joined text first and then its calls,
// whatever their order was in the content; thinking is left out.
json input_items(const json& messages) {
    json items = json::array();
    for (const auto& message : messages) {
        std::string role = message.value("role", "");
        const json content = message.value("content", json::array());
        if (role == "user") {
            json parts = json::array();
            for (const auto& block : content) {
                std::string type = block.value("type", "");
                if (type == "text") parts.push_back({{"type", "input_text"}, {"text", block.value("text", "")}});
                if (type == "image") parts.push_back(image_part(block));
            }
            // A user message with neither text nor pictures yields no item.
            if (!parts.empty()) items.push_back({{"role", "user"}, {"content", std::move(parts)}});
        } else if (role == "assistant") {
            std::string text = text_of_blocks(content);
            if (!text.empty())
                items.push_back({{"type", "message"}, {"role", "assistant"}, {"content", json::array({{{"type", "output_text"}, {"text", text}}})}});
            // The block's id is the call_id the provider gave, which pairs a call with its output.
            // The arguments go out as JSON text, so the object is dumped to a string.
            for (const auto& block : content)
                if (block.value("type", "") == "toolCall")
                    items.push_back({{"type", "function_call"},
                                     {"call_id", block.value("id", "")},
                                     {"name", block.value("name", "")},
                                     {"arguments", block.value("arguments", json::object()).dump()}});
        } else if (role == "toolResult") {
            // call_id must match that of the function_call item before it, or the provider can't
            // tell which call is answered.
            items.push_back({{"type", "function_call_output"}, {"call_id", message.value("toolCallId", "")}, {"output", text_of_blocks(content)}});
            // A call's output is text only: pictures a tool looked at follow
            // as the person's part.
            json images = json::array();
            for (const auto& block : content)
                if (block.value("type", "") == "image") images.push_back(image_part(block));
            if (!images.empty()) items.push_back({{"role", "user"}, {"content", std::move(images)}});
        }
    }
    return items;
}

// The system prompt goes into "instructions" and is no item of the input.
json request_body(const ModelRequest& request) {
    json body = {{"model", request.model.model.id},
                 {"instructions", request.system_prompt},
                 {"input", input_items(request.messages)},
                 {"stream", true},
                 {"store", false}};
    json tools = json::array();
    for (const auto& tool : request.tools)
        tools.push_back({{"type", "function"}, {"name", tool["name"]}, {"description", tool["description"]}, {"parameters", tool["parameters"]}});
    // The provider runs this tool itself, so it has no parameters and its calls never become
    // toolCall blocks.
    if (request.provider_web_search) tools.push_back({{"type", "web_search"}});
    if (!tools.empty()) body["tools"] = std::move(tools);
    // Needs both a chosen level and a model that reasons. Asking for the summary is what makes the
    // provider stream the summary text shown as thinking.
    if (!request.model.thinking_level.empty() && request.model.model.reasoning)
        body["reasoning"] = {{"effort", request.model.thinking_level}, {"summary", "auto"}};
    return body;
}

}  // namespace

// Blocks are opened and filled by the reader's callback while the stream runs; what is left undone
// is settled after it. The callback and the two helpers work on the locals by reference.
json stream_openai_responses(const platform::HttpClient& client, const ModelRequest& request, StreamSink& sink,
                             const std::atomic<bool>& stop) {
    std::vector<platform::HttpHeader> headers;
    if (request.credential.is_object()) {
        // The key is preferred, then the sign-in token; with neither, no header is sent.
        std::string secret = request.credential.value("key", request.credential.value("access", ""));
        if (!secret.empty()) headers.push_back({"Authorization", "Bearer " + secret});
    }

    AnswerBuilder answer(request, sink);
    // Blocks by the provider's output index: its text, its reasoning and
    // its calls each get one of ours when their first piece arrives.
    std::map<int, std::size_t> texts, thoughts, calls;
    // Argument text by our block index. An entry stays until its call is finished, so what remains
    // after the stream belongs to calls still open.
    std::map<std::size_t, std::string> call_args;
    std::string stream_error;
    // Set by the two events that close an answer properly; a failed response leaves it false.
    bool ended = false;

    // Finds the block for an output index or opens it; `block` is used just the first time, and
    // later calls drop it. Each kind has its own table, so text and reasoning with the same index
    // don't mix, while several text parts of one output item run together in one block.
    auto block_for = [&](std::map<int, std::size_t>& table, int index, json block) {
        auto found = table.find(index);
        if (found == table.end()) found = table.emplace(index, answer.open_block(std::move(block))).first;
        return found->second;
    };
    // Puts the parsed arguments into the block and announces it whole. Empty or broken text gives
    // {}, so the tool call always carries an object.
    auto finish_call = [&](std::size_t index, const std::string& arguments) {
        json block = answer.block(index);
        json args = json::parse(arguments.empty() ? "{}" : arguments, nullptr, false);
        block["arguments"] = args.is_object() ? args : json::object();
        answer.replace_block(index, std::move(block));
    };

    // Data that isn't a JSON object is passed over, and so are event types without a branch below.
    SseReader reader([&](const std::string&, const std::string& data) {
        json event = json::parse(data, nullptr, false);
        if (!event.is_object()) return;
        std::string type = event.value("type", "");
        int index = event.value("output_index", 0);
        if (type == "response.output_item.added") {
            const json item = event.value("item", json::object());
            // Only calls are opened on this event, as the id and name come with it. Text and
            // reasoning wait for their first piece, so an item that never sends one leaves no
            // empty block.
            if (item.value("type", "") == "function_call")
                block_for(calls, index, {{"type", "toolCall"}, {"id", item.value("call_id", "")}, {"name", item.value("name", "")}, {"arguments", json::object()}});
        } else if (type == "response.output_text.delta") {
            answer.append_text(block_for(texts, index, {{"type", "text"}, {"text", ""}}), event.value("delta", ""));
        } else if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta") {
            answer.append_thinking(block_for(thoughts, index, {{"type", "thinking"}, {"thinking", ""}}), event.value("delta", ""));
        } else if (type == "response.function_call_arguments.delta") {
            // Pieces for an index that was never announced as a call are dropped.
            if (auto found = calls.find(index); found != calls.end()) call_args[found->second] += event.value("delta", "");
        } else if (type == "response.output_item.done") {
            const json item = event.value("item", json::object());
            std::string kind = item.value("type", "");
            if (kind == "function_call") {
                if (auto found = calls.find(index); found != calls.end()) {
                    // The finished item repeats the arguments in full, and that text is preferred
                    // to the gathered pieces, which serve when it is missing or not a string.
                    std::string arguments = item.value("arguments", json()).is_string() ? item["arguments"].get<std::string>() : call_args[found->second];
                    finish_call(found->second, arguments);
                    // Without this the loop after the stream would finish the call a second time.
                    call_args.erase(found->second);
                }
            } else if (kind == "web_search_call") {
                // The action may be null or of a kind without a query; the search is then reported
                // with an empty one. The search itself leaves no block in the message.
                const json action = item.value("action", json::object());
                sink.searched(action.is_object() ? action.value("query", "") : "");
            }
        } else if (type == "response.completed" || type == "response.incomplete") {
            const json response = event.value("response", json::object());
            answer.set_openai_usage(response.value("usage", json()), "input_tokens", "input_tokens_details", "output_tokens");
            // This interface has no stop reason for calls, so any opened call makes a completed
            // answer "toolUse". Being incomplete is tested first: an answer cut short in the
            // middle of a call is "length", not "toolUse".
            answer.set_stop_reason(type == "response.incomplete" ? "length" : calls.empty() ? "stop" : "toolUse");
            ended = true;
        } else if (type == "response.failed") {
            const json response = event.value("response", json::object());
            stream_error = response.value("error", json::object()).dump();
        } else if (type == "error") {
            // The whole event is kept, because here the code and message stand beside the type and
            // not in an object of their own.
            stream_error = event.dump();
        }
    });

    if (auto early = stream_answer(client, request.model.base_url + "/responses", std::move(headers), request_body(request).dump(), stop,
                                   reader, answer))
        return *early;
    // Calls whose item never said it was done still go with what came.
    for (const auto& [index, arguments] : call_args) finish_call(index, arguments);
    // Must precede the next check, since an answer that failed never sets `ended` and would be
    // reported as a broken connection.
    if (!stream_error.empty()) return answer.finish("Provider error: " + stream_error);
    if (!ended) return answer.finish("Connection error: the answer ended before it finished");
    return answer.finish();
}

}  // namespace pellora::agent
