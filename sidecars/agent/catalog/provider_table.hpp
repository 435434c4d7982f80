#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::agent {

// The interface families this program speaks.
inline constexpr std::string_view api_openai_completions = "openai-completions";
inline constexpr std::string_view api_anthropic_messages = "anthropic-messages";
inline constexpr std::string_view api_openai_responses = "openai-responses";

struct ModelInfo {
    std::string id;
    std::string name;
    std::uint64_t context_window = 0;
    std::uint64_t max_tokens = 0;
    bool reasoning = false;
    std::vector<std::string> input;            // "text", "image"
    std::vector<std::string> thinking_levels;  // empty: no choice of effort
};

// A service this program knows by name: the names the shell hands over as a
// provider's "id" for services of its catalogue.
struct KnownProvider {
    std::string id;
    std::string name;
    std::string api;
    std::string base_url;
    bool sign_in = false;  // usable through a subscription sign-in
    std::vector<ModelInfo> models;
};

[[nodiscard]] const std::vector<KnownProvider>& known_providers();
[[nodiscard]] const KnownProvider* find_known_provider(std::string_view id);

}  // namespace pellora::agent
