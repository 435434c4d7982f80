// providers.json as it may be found on disk: whatever reads must write back
// to a text that reads as the same configuration and writes identically.
#include <cstdint>
#include <string_view>

#include "providers/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellora::providers;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = deserialize_providers_config(text);
    if (!config) return 0;
    for (const auto& record : config->providers)
        if (record.last4 && last_four(*record.last4) != *record.last4) __builtin_trap();
    auto written = serialize_providers_config(*config);
    if (!written) return 0;
    auto again = deserialize_providers_config(*written);
    if (!again || !(*again == *config)) __builtin_trap();
    auto rewritten = serialize_providers_config(*again);
    if (!rewritten || *rewritten != *written) __builtin_trap();
    return 0;
}
