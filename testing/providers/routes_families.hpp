#pragma once

#include "backend.hpp"

namespace pellora::provider_standin {

// A small real PNG (1×1), the image every default answer carries, in Base64.
extern const char* const sample_png_base64;

// Every family's model-list and image routes under a prefix naming the
// family: /openai, /anthropic, /gemini, /openrouter, /ollama (see README.md).
void add_family_routes(devbackend::Backend& backend);

}  // namespace pellora::provider_standin
