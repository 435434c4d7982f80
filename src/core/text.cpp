/*
 * Checks, cleans, counts and cuts UTF-8 text, and writes bytes as hex. Cleaning, repair and
 * validation all step through the text with decode_utf8, so they agree on what is malformed.
 * Counting and cutting look only at which bytes start a character, and so expect text that is
 * already valid.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>

namespace pellora::core {
namespace {

// Decodes one scalar value at `pos`; answers the value and its length, or
// nothing for a malformed sequence (overlong forms and surrogates included).
struct Decoded {
    char32_t value;
    std::size_t length;
};

// `pos` must lie inside the text, since the lead byte is read unchecked. The lead gives the length
// and the top bits, and each following byte adds six more: E2 82 AC goes from 0x2 to 0x82 to
// 0x20AC.
std::optional<Decoded> decode_utf8(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t lead = byte(pos);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) { length = 2; value = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07; minimum = 0x10000; }
    else return std::nullopt;
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // it.
    if (pos + length > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms, which pass the bit checks above: C0 80 decodes to 0,
    // below the 0x80 that two bytes must reach.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Decoded{value, length};
}

}  // namespace

std::string sanitize_text(std::string_view text, Newlines newlines) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        auto decoded = decode_utf8(text, pos);
        if (!decoded) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid character right after a broken sequence
            // survives: E2 82 followed by "A" gives two U+FFFD and then "A".
            ++pos;
            continue;
        }
        char32_t c = decoded->value;
        if (c == U'\n') {
            out.push_back(newlines == Newlines::Keep ? '\n' : ' ');
        } else if (c == U'\t' || c == U'\r') {
            // Each one becomes its own space, so "\r\n" turns into a space and a line feed, or
            // into two spaces with ToSpace.
            out.push_back(' ');
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            // dropped
        } else {
            out.append(text.substr(pos, decoded->length));
        }
        pos += decoded->length;
    }
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto decoded = decode_utf8(bytes, pos);
        if (!decoded) {
            out += "\xEF\xBF\xBD";
            ++pos;
            continue;
        }
        out.append(bytes.substr(pos, decoded->length));
        pos += decoded->length;
    }
    return out;
}

bool has_non_id_char(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        bool digit = ch >= '0' && ch <= '9';
        return !(letter || digit || ch == '-' || ch == '_');
    });
}

bool name_outside_list(const std::optional<std::string>& name, std::span<const std::string> names) {
    if (!name) return false;
    return std::find(names.begin(), names.end(), *name) == names.end();
}

namespace {
bool starts_char(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }
}  // namespace

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_char));
}

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!starts_char(text[i])) continue;
        // Cuts where the next character starts, so none is split: for two characters of "aéb" the
        // cut falls at byte 3, after both bytes of "é".
        if (seen == count) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto decoded = decode_utf8(bytes, pos);
        if (!decoded) return false;
        pos += decoded->length;
    }
    return true;
}

std::string lower_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type keeps bytes from 0x80 up positive, so the shift gives an index from 0 to
    // 15.
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

}  // namespace pellora::core
