// A provider's image answer as it may arrive: the first byte picks the
// interface, the rest is the answer's text. Whatever comes back is an image
// whose bytes say what its extension says, or a failure of a known kind.
#include <atomic>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/provider_http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellora::providers;
    if (size == 0) return 0;
    constexpr std::string_view interfaces[] = {"openai", "gemini", "openrouter"};
    std::string_view image_interface = interfaces[data[0] % 3];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    if (auto bytes = decode_base64(text)) {
        if (bytes->size() > text.size()) __builtin_trap();
    }
    auto answer = nlohmann::json::parse(text, nullptr, false);
    if (answer.is_discarded()) return 0;
    // Set, so that an https image link ends as a cancel instead of a fetch.
    std::atomic<bool> cancelled{true};
    auto image = image_from_answer("Fuzz", image_interface, answer, cancelled);
    if (image) {
        auto kind = image_kind_from_bytes(image->bytes);
        if (!kind || *kind != image->extension) __builtin_trap();
        return 0;
    }
    const auto& kind = image.error().kind;
    if (kind != "provider_error" && kind != "declined" && kind != "cancelled") __builtin_trap();
    if (image.error().status || image.error().message.empty()) __builtin_trap();
    return 0;
}
