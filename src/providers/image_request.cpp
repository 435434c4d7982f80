/*
 * Turns Base64 text into bytes and tells an image's type from its first bytes, with two
 * independent functions that keep no state and report failure as an empty optional.
 */
#include "providers/image_request.hpp"

#include <array>
#include <cstdint>

namespace pellora::providers {

std::optional<std::string_view> image_kind_from_bytes(std::string_view bytes) {
    // The \x89 escape stops at "P" because that is no hex digit.
    if (bytes.size() >= 4 && bytes.substr(0, 4) == "\x89PNG") return "png";
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
    // Bytes 4 to 7 hold the RIFF length and are skipped. Thirteen bytes means at least one past
    // the 12-byte header.
    if (bytes.size() >= 13 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
    return std::nullopt;
}

namespace {

// Built at compile time. Entries left at -1 mark characters outside the alphabet, hence the signed
// type.
constexpr std::array<std::int8_t, 256> decode_table = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}();

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    // Padding is optional, but when present it must be the right amount.
    std::size_t padding = 0;
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.remove_suffix(1);
        ++padding;
    }
    // "QQ==" passes with 2 + 2 = 4, "QQ=" fails with 2 + 1 = 3. At most two "=" are stripped, so a
    // further one meets the table and is refused.
    if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
    if (text.size() % 4 == 1) return std::nullopt;  // a lone sextet can't end a byte

    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int sextets = 0;
    for (char c : text) {
        std::int8_t value = decode_table[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++sextets == 4) {
            // The casts keep the low 8 bits: "TWFu" gathers into 0x4D616E and comes out as "Man".
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            sextets = 0;
        }
    }
    // Leftover bits past the last whole byte are dropped, as most encoders' readers do.
    if (sextets == 2) {
        // Two sextets are 12 bits, one byte and 4 spare: "QQ" gives 1040, and 1040 >> 4 is 65,
        // "A".
        out.push_back(static_cast<char>(group >> 4));
    } else if (sextets == 3) {
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    return out;
}

}  // namespace pellora::providers
