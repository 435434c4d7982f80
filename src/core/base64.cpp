/*
 * Encodes bytes as padded base64 with libsodium, which ends its output with a NUL; the string is
 * sized to hold it, then loses it again.
 */
#include "core/base64.hpp"

#include <sodium.h>

namespace pellora::core {

std::size_t base64_length(std::size_t bytes) {
    // sodium counts the terminating NUL.
    return sodium_base64_encoded_len(bytes, sodium_base64_VARIANT_ORIGINAL) - 1;
}

void append_base64(std::string& out, std::string_view bytes) {
    // Existing text stays; encoding 3 bytes after 10 characters leaves 14.
    const std::size_t head = out.size();
    const std::size_t encoded = base64_length(bytes.size()) + 1;
    out.resize(head + encoded);
    sodium_bin2base64(out.data() + head, encoded, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

}  // namespace pellora::core
