// Repository configuration files as an agent could write them: names come
// out in lower case, as git compares them.
#include <cstdint>
#include <string_view>

#include "sessions/policy/git/git_config_keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto keys = pellora::sessions::read_git_config_keys(text);
    if (!keys) return 0;
    for (const auto& setting : *keys) {
        if (setting.section.empty() || setting.key.empty()) __builtin_trap();
        for (char c : setting.section + setting.key)
            if (c >= 'A' && c <= 'Z') __builtin_trap();
    }
    return 0;
}
