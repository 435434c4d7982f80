/*
 * Builds one assistant message out of streamed pieces and tells a sink about it as it grows. Each
 * edit changes m_message and queues a matching entry in m_changes, which flush hands over as one
 * batch. stream_answer drives this, flushing after each chunk the reader was fed. The closing
 * methods flush first, so the sink has the queued changes before the final message is returned.
 */
#include "providers/answer_builder.hpp"

#include "core/clock.hpp"

namespace pellora::agent {

using nlohmann::json;

AnswerBuilder::AnswerBuilder(const ModelRequest& request, StreamSink& sink) : m_sink(sink) {
    m_message = {{"role", "assistant"},
                 {"content", json::array()},
                 {"provider", request.model.provider.id},
                 {"model", request.model.model.id},
                 {"api", request.model.provider.api},
                 {"usage", {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}}},
                 {"timestamp", core::now_millis()}};
    m_sink.started(m_message);
}

// The returned index is the block's place in the content array, which the append and replace
// methods take. Nothing here removes a block, so it stays valid. The block is copied into the
// message before it is moved into the change.
std::size_t AnswerBuilder::open_block(json block) {
    std::string type = block.value("type", "");
    std::size_t index = m_message["content"].size();
    m_message["content"].push_back(block);
    const char* change = type == "text" ? "text_start" : type == "thinking" ? "thinking_start" : type == "toolCall" ? "toolcall_start" : "block";
    m_changes.push_back({{"type", change}, {"contentIndex", index}, {"block", std::move(block)}});
    return index;
}

void AnswerBuilder::append_text(std::size_t index, std::string_view delta) {
    if (delta.empty()) return;
    auto& target = block(index);
    target["text"] = target.value("text", "") + std::string(delta);
    m_changes.push_back({{"type", "text_delta"}, {"contentIndex", index}, {"delta", delta}});
}

void AnswerBuilder::append_thinking(std::size_t index, std::string_view delta) {
    if (delta.empty()) return;
    auto& target = block(index);
    target["thinking"] = target.value("thinking", "") + std::string(delta);
    m_changes.push_back({{"type", "thinking_delta"}, {"contentIndex", index}, {"delta", delta}});
}

void AnswerBuilder::replace_block(std::size_t index, json replacement) {
    block(index) = replacement;
    m_changes.push_back({{"type", "block"}, {"contentIndex", index}, {"block", std::move(replacement)}});
}

// The input count includes cached tokens, so they are taken out: 1000 sent with 800 cached gives
// input 200 and cacheRead 800. If cached is the larger, input stays as sent, since the unsigned
// subtraction would wrap.
void AnswerBuilder::set_openai_usage(const json& usage, const char* input, const char* details, const char* output) {
    if (!usage.is_object()) return;
    std::uint64_t cached = 0;
    if (usage.contains(details) && usage[details].is_object()) cached = usage[details].value("cached_tokens", std::uint64_t{0});
    std::uint64_t sent = usage.value(input, std::uint64_t{0});
    set_usage("input", sent >= cached ? sent - cached : sent);
    set_usage("cacheRead", cached);
    set_usage("output", usage.value(output, std::uint64_t{0}));
}

void AnswerBuilder::flush() {
    if (m_changes.empty()) return;
    m_sink.changed(m_changes);
    m_changes = json::array();
}

// Works on a copy, so m_message itself gets no stop reason. An error message outranks a stop
// reason set earlier.
json AnswerBuilder::finish(const std::string& error_message) {
    flush();
    json message = m_message;
    if (!error_message.empty()) {
        message["stopReason"] = "error";
        message["errorMessage"] = error_message;
    } else {
        message["stopReason"] = m_stop_reason.empty() ? "stop" : m_stop_reason;
    }
    return message;
}

json AnswerBuilder::aborted() {
    flush();
    json message = m_message;
    message["stopReason"] = "aborted";
    return message;
}

std::optional<json> stream_answer(const platform::HttpClient& client, const std::string& url,
                                  std::vector<platform::HttpHeader> headers, const std::string& body,
                                  const std::atomic<bool>& stop, SseReader& reader, AnswerBuilder& answer) {
    StreamEnd end = post_streaming(client, url, std::move(headers), body, stop, [&](std::string_view chunk) {
        reader.feed(chunk);
        answer.flush();
    });
    if (end.kind == StreamEnd::Kind::Stopped) return answer.aborted();
    if (end.kind != StreamEnd::Kind::Complete) return answer.finish(end.error_message());
    // Changes this last step queues aren't flushed here. An empty result means the stream
    // completed and the caller still has to call finish, which sends them.
    reader.finish();
    return std::nullopt;
}

}  // namespace pellora::agent
