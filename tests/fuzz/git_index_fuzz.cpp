// Index files as an agent could write them into a repository: every
// gitlink read is a path of its own.
#include <cstdint>
#include <string_view>

#include "sessions/policy/git/git_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t hash_bytes : {20, 32}) {
        auto links = pellora::sessions::read_index_links(bytes, hash_bytes);
        if (!links) continue;
        for (const auto& path : links->gitlinks)
            if (path.empty() || path.find('\0') != std::string::npos) __builtin_trap();
        if (links->shared_index && links->shared_index->size() != 2 * hash_bytes) __builtin_trap();
    }
    return 0;
}
