/*
 * Cleans and checks the two things a person enters to reach a provider: an API key and a custom
 * base address. Both are first trimmed of Unicode white space, then refused with a usage error if
 * they break a rule. Trimming and searching walk the text by code point through one decoder, which
 * moves at least one byte at a time, so malformed UTF-8 can't stall them. A plain http address is
 * cut down to its authority, which must name this computer.
 */
#include "providers/key_checks.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

namespace pellora::providers {
namespace {

constexpr std::string_view bad_key = "That doesn’t look like an API key: it has spaces or line breaks in it.";
constexpr std::string_view bad_base = "The base URL must start with https:// (or http:// for a server on this computer).";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The range from 0x80 to 0x9F takes two bytes in UTF-8, so this test needs decoded code points and
// not single bytes.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The code point starting at `at` and its length in bytes; a bad byte reads
// as itself, one byte long, so that scanning always moves on.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    auto byte = static_cast<unsigned char>(text[at]);
    // The lead byte's high bits give the length; a stray continuation byte or one from 0xF8 up
    // gets 0 and is treated as bad.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    // The length is checked against the text's end before any following byte is read. U+FFFD is
    // neither white space nor a control character, so both tests let a bad byte pass.
    if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
    if (length == 1) return {byte, 1};
    // The mask drops the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. The bytes
    // C2 A0 give 0x02, then (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    char32_t c = byte & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[at + i]);
        if ((next >> 6) != 0x2) return {0xFFFD, 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

template <class Predicate>
bool any_code_point(std::string_view text, Predicate test) {
    for (std::size_t at = 0; at < text.size();) {
        auto [c, length] = decode_at(text, at);
        if (test(c)) return true;
        at += length;
    }
    return false;
}

// Only the first text is lowered; the second must already be lower case.
bool lower_equals(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four dotted numbers up to 255 whose first is 127.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    std::optional<int> first;
    for (std::size_t start = 0; start <= host.size(); ++parts) {
        auto dot = host.find('.', start);
        auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The order matters: std::stoi sees only one to three digits, so it can neither throw nor
        // overflow. An empty part, as in "127..1", fails all_digits.
        if (!all_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        if (!first) first = std::stoi(std::string(part));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3 && first == 127;
}

// The authority of an http:// address names this computer, with an optional port.
bool is_local_authority(std::string_view authority) {
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    // A bracketed IPv6 host has colons of its own, so the port can only be looked for after the
    // "]".
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            has_port = true;
            port = rest.substr(1);
        }
        if (host != "[::1]") return false;
    } else {
        auto colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            has_port = true;
        }
        if (!lower_equals(host, "localhost") && !is_loopback_ipv4(host)) return false;
    }
    // A colon with nothing after it is refused, as all_digits is false for empty text.
    return !has_port || all_digits(port);
}

}  // namespace

bool has_unicode_white_space(std::string_view text) { return any_code_point(text, is_white_space); }

std::string trim_unicode_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto [c, length] = decode_at(text, start);
        if (!is_white_space(c)) break;
        start += length;
    }
    // end moves only past characters that aren't white space, so inner spaces stay and trailing
    // ones fall off: " a b " gives start 1 and end 4, "a b". For nothing but white space both stop
    // at the text's end and the result is empty.
    std::size_t end = start;
    for (std::size_t at = start; at < text.size();) {
        auto [c, length] = decode_at(text, at);
        at += length;
        if (!is_white_space(c)) end = at;
    }
    return std::string(text.substr(start, end - start));
}

core::CommandResult<std::string> clean_api_key(std::string_view pasted) {
    std::string key = trim_unicode_white_space(pasted);
    if (key.empty()) return std::unexpected(core::command_error("usage", "Paste the API key."));
    // The limit counts bytes, after trimming.
    if (key.size() > 4096 || any_code_point(key, [](char32_t c) { return is_white_space(c) || is_control(c); }))
        return std::unexpected(core::command_error("usage", bad_key));
    return key;
}

core::CommandResult<std::string> check_custom_base_url(std::string_view given) {
    std::string base = trim_unicode_white_space(given);
    while (base.ends_with('/')) base.pop_back();
    auto refused = std::unexpected(core::command_error("usage", bad_base));
    if (base.size() > 2048 || has_unicode_white_space(base)) return refused;
    if (base.starts_with("https://")) return base.size() > 8 ? core::CommandResult<std::string>(base) : refused;
    if (!base.starts_with("http://")) return refused;
    std::string_view rest = std::string_view(base).substr(7);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (!is_local_authority(authority)) return refused;
    return base;
}

}  // namespace pellora::providers
