#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellora::core {

enum class Newlines { Keep, ToSpace };

// Cleans text that comes from outside before it is shown or stored: tabs and
// carriage returns become spaces, line feeds stay or become spaces, other
// C0 controls, DEL and the C1 controls are dropped. Nothing else changes.
// Bytes that are not UTF-8 become U+FFFD, so the result is always UTF-8.
[[nodiscard]] std::string sanitize_text(std::string_view text, Newlines newlines);

// The text with every byte that isn't part of valid UTF-8 replaced by
// U+FFFD; nothing else changes.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// True when the text holds a byte outside A–Z, a–z, 0–9, "-" and "_".
[[nodiscard]] bool has_non_id_char(std::string_view text);

// True exactly when a name is given and equals none of the list's names.
[[nodiscard]] bool name_outside_list(const std::optional<std::string>& name,
                                     std::span<const std::string> names);

// The number of characters (Unicode scalar values) of UTF-8 text, and its
// first `count` of them.
[[nodiscard]] std::size_t char_count(std::string_view text);
[[nodiscard]] std::string first_chars(std::string_view text, std::size_t count);

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as lower-case hexadecimal digits, two a byte.
[[nodiscard]] std::string lower_hex(std::string_view bytes);

}  // namespace pellora::core
