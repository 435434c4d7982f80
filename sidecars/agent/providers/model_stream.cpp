/*
 * Sends a request to the family that speaks its provider's interface, passing the arguments on
 * untouched and returning that family's message as it is. An interface it doesn't know yields an
 * error message instead.
 */
#include "providers/model_stream.hpp"

#include "core/clock.hpp"
#include "providers/families.hpp"

namespace pellora::agent {

nlohmann::json stream_model_answer(const platform::HttpClient& client, const ModelRequest& request, StreamSink& sink,
                                   const std::atomic<bool>& stop) {
    const std::string& api = request.model.provider.api;
    if (api == api_openai_completions) return stream_openai_completions(client, request, sink, stop);
    if (api == api_openai_responses) return stream_openai_responses(client, request, sink, stop);
    if (api == api_anthropic_messages) return stream_anthropic_messages(client, request, sink, stop);
    // Has the members of a real answer, with no content and zero usage, so callers can handle it
    // like any failed one. Nothing was sent, and the sink hears nothing.
    return {{"role", "assistant"},
            {"content", nlohmann::json::array()},
            {"provider", request.model.provider.id},
            {"model", request.model.model.id},
            {"api", api},
            {"usage", {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}}},
            {"timestamp", core::now_millis()},
            {"stopReason", "error"},
            {"errorMessage", "The pellora agent can’t talk to " + request.model.provider.name + " yet: its interface “" + api +
                                 "” isn’t supported."}};
}

}  // namespace pellora::agent
