#pragma once

#include <atomic>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/host_init.hpp"

namespace pellora::platform {
class HttpClient;
}

namespace pellora::agent {

// What the provider is asked: the conversation in this program's own message
// form (roles "user", "assistant", "toolResult"; content blocks "text",
// "thinking", "toolCall", "image"), the tools it may call and the credential
// the shell leased ({"type":"api_key","key"} or a sign-in with "access").
struct ModelRequest {
    ResolvedModel model;
    std::string system_prompt;
    nlohmann::json messages = nlohmann::json::array();
    nlohmann::json tools = nlohmann::json::array();  // [{name, description, parameters}]
    nlohmann::json credential;                       // null: none sent
    bool provider_web_search = false;                // offer the provider's own web search
};

// Where a streamed answer goes while it arrives.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    virtual void started(const nlohmann::json& message) = 0;
    // Changes in the chat's form ("text_start", "text_delta", "block", …).
    virtual void changed(const nlohmann::json& changes) = 0;
    // The provider searched the web by itself (its own tool).
    virtual void searched(const std::string& query) = 0;
};

// The assistant message as it ended: {"role":"assistant", "content",
// "provider", "model", "api", "stopReason" ("stop", "toolUse", "length",
// "aborted" or "error"), "errorMessage" (with "error": "{status}: {body}" for
// an HTTP error), "usage" {input, output, cacheRead, cacheWrite}, "timestamp"}.
// `stop` turning true ends the answer as "aborted" within about a second.
[[nodiscard]] nlohmann::json stream_model_answer(const platform::HttpClient& client, const ModelRequest& request,
                                                 StreamSink& sink, const std::atomic<bool>& stop);

}  // namespace pellora::agent
