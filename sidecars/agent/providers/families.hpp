/*
 * Declares the entry points that stream_model_answer chooses between. They share one signature, so
 * the choice of interface makes no difference to the caller: each streams changes into the sink
 * while `stop` is watched, and returns the ended message.
 */
#pragma once

#include "providers/model_stream.hpp"

namespace pellora::agent {

// One function per interface family (see stream_model_answer).
[[nodiscard]] nlohmann::json stream_openai_completions(const platform::HttpClient& client, const ModelRequest& request,
                                                       StreamSink& sink, const std::atomic<bool>& stop);
[[nodiscard]] nlohmann::json stream_openai_responses(const platform::HttpClient& client, const ModelRequest& request,
                                                     StreamSink& sink, const std::atomic<bool>& stop);
[[nodiscard]] nlohmann::json stream_anthropic_messages(const platform::HttpClient& client, const ModelRequest& request,
                                                       StreamSink& sink, const std::atomic<bool>& stop);

}  // namespace pellora::agent
