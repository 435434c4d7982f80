#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "providers/failure.hpp"

namespace pellora::providers {

// One made image: its bytes and the file extension their first bytes call
// for ("png", "jpg" or "webp").
struct GeneratedImage {
    std::string bytes;
    std::string extension;
};

using ImageResult = std::expected<GeneratedImage, Failure>;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What a worker is given to make one image, from the job's target.
struct ImageWorkerInputs {
    std::string provider_name;
    std::string base_url;
    std::string model;  // may be empty
    std::string shape;  // "9:16", "1:1" or "16:9"
    std::optional<std::string> key;  // none or empty: no key header
    std::string image;  // the catalogue's image interface: "openai", "gemini", "openrouter" or "codex"
    std::string proto;  // the catalogue's API style; picks the key header
    std::string prompt;
    std::filesystem::path session_dir;
    std::string login_path;  // the person's login-shell PATH; only Codex uses it
    CancelFlag cancel;       // never null
};

// The extension an image's first bytes call for, whatever its maker claims;
// none for anything else (a GIF included) or fewer than 3 bytes.
[[nodiscard]] std::optional<std::string_view> image_kind_from_bytes(std::string_view bytes);

// Standard Base64 (RFC 4648 alphabet); padding may be left out. None for
// anything else, white space inside included.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

}  // namespace pellora::providers
