/*
 * Draws random bytes from the operating system, hands them to lower_hex for their digits, and
 * checks text against that same alphabet.
 */
#include "core/random.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/text.hpp"

namespace pellora::core {

bool is_lower_hex(std::string_view text) {
    // An empty text passes too, so a caller that needs a certain length has to check it
    // separately.
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    // getentropy hands out at most 256 bytes per request.
    for (std::size_t filled = 0; filled < bytes;) {
        // 600 bytes are filled by requests of 256, 256 and 88.
        std::size_t chunk = std::min<std::size_t>(256, bytes - filled);
        if (getentropy(buffer.data() + filled, chunk) != 0) {
            std::fprintf(stderr, "the OS random source is unavailable: %s\n", std::strerror(errno));
            std::abort();
        }
        filled += chunk;
    }
    return lower_hex(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
}

}  // namespace pellora::core
