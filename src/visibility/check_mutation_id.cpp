#include "visibility/check_mutation_id.hpp"

#include <fmt/format.h>

#include "visibility/proposal_paths.hpp"

namespace pellora::visibility {

std::string check_mutation_id(std::string_view project_id, std::string_view ask_id) {
    std::string hex = sha256_hex(fmt::format("pellora:visibility:ai_answers:{}:{}", project_id, ask_id)).substr(0, 32);
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    static constexpr char digits[] = "0123456789abcdef";
    hex[12] = '8';                                     // byte 6's high half: version 8
    hex[16] = digits[(nibble(hex[16]) & 0x3) | 0x8];  // byte 8's high bits: the RFC 4122 variant
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20));
}

}  // namespace pellora::visibility
