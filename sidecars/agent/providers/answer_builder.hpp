#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/model_stream.hpp"
#include "providers/sse_reader.hpp"
#include "providers/stream_post.hpp"

namespace pellora::agent {

// Builds the assistant message of one streamed answer, whatever the family,
// and tells the sink what changed, a network chunk at a time.
class AnswerBuilder {
public:
    AnswerBuilder(const ModelRequest& request, StreamSink& sink);

    // Appends a block ("text", "thinking" or "toolCall") and tells its start.
    std::size_t open_block(nlohmann::json block);
    void append_text(std::size_t index, std::string_view delta);
    void append_thinking(std::size_t index, std::string_view delta);
    // Replaces a block whole (a tool call once its arguments are complete).
    void replace_block(std::size_t index, nlohmann::json block);
    [[nodiscard]] nlohmann::json& block(std::size_t index) { return m_message["content"][index]; }
    [[nodiscard]] std::size_t block_count() const { return m_message["content"].size(); }

    // Hands the changes gathered since the last flush to the sink.
    void flush();

    void set_usage(const char* counter, std::uint64_t tokens) { m_message["usage"][counter] = tokens; }
    // OpenAI's counters, whose input counts the cached tokens too: the names
    // of the input, its details object and the output, by interface.
    void set_openai_usage(const nlohmann::json& usage, const char* input, const char* details, const char* output);
    void set_stop_reason(std::string reason) { m_stop_reason = std::move(reason); }
    [[nodiscard]] const std::string& stop_reason() const { return m_stop_reason; }

    // The finished message; an error text makes it an "error" answer.
    [[nodiscard]] nlohmann::json finish(const std::string& error_message = {});
    [[nodiscard]] nlohmann::json aborted();

private:
    StreamSink& m_sink;
    nlohmann::json m_message;
    nlohmann::json m_changes = nlohmann::json::array();
    std::string m_stop_reason;
};

// POSTs the request and feeds the answer's events to `reader`, handing each
// network chunk's changes on. When the answer ended early (stopped, an HTTP
// error, a broken connection) this is the finished message; otherwise
// nothing, and the caller finishes the message from what it read.
[[nodiscard]] std::optional<nlohmann::json> stream_answer(const platform::HttpClient& client, const std::string& url,
                                                          std::vector<platform::HttpHeader> headers,
                                                          const std::string& body, const std::atomic<bool>& stop,
                                                          SseReader& reader, AnswerBuilder& answer);

}  // namespace pellora::agent
