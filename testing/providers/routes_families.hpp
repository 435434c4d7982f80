#pragma once

#include <memory>

#include "backend.hpp"
#include "chat_turns.hpp"

namespace pellora::provider_standin {

// A small real PNG (1×1), the image every default answer carries, in Base64.
extern const char* const sample_png_base64;

// Every family's model-list and image routes under a prefix naming the
// family: /openai, /anthropic, /gemini, /openrouter, /ollama (see README.md).
// Gemini's generateContent with the google_search tool, and OpenRouter's chat
// for a Perplexity model or with the web plugin, answer the next queued turn
// in their search form instead of an image.
void add_family_routes(devbackend::Backend& backend, std::shared_ptr<TurnQueue> turns);

}  // namespace pellora::provider_standin
