#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "providers/failure.hpp"

namespace pellora::providers {
class ProviderRegistry;
}

namespace pellora::sessions {

// What a job makes its images with: the provider that fills the image role,
// as it was when the job started.
struct ImageTarget {
    std::string provider_id;
    std::string provider_name;
    std::string image;  // the catalogue's image interface: "openai", "gemini", "openrouter" or "codex"
    std::string proto;  // the catalogue's API style; picks the key header
    std::string base_url;
    std::string model;  // may be empty
    std::string shape;  // "9:16", "1:1" or "16:9"
    std::optional<std::string> key;  // none for providers that need no key
};

// The image role's provider with its key from the secret store, the model
// and the shape (the given one, else the role's, else "9:16"). Reads the
// secret store, so never call it holding a session lock.
[[nodiscard]] std::expected<ImageTarget, providers::Failure> choose_image_provider(
    const providers::ProviderRegistry& registry, const std::optional<std::string>& shape);

}  // namespace pellora::sessions
