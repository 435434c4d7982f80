#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellora::core {

// `bytes` random bytes from the system's random source as lower-case hex,
// two digits a byte. The program ends if the random source fails: nothing
// that needs an id or a token can go on safely without it.
[[nodiscard]] std::string random_hex(std::size_t bytes);

// Whether the text holds only the digits random_hex writes (0-9, a-f).
[[nodiscard]] bool is_lower_hex(std::string_view text);

}  // namespace pellora::core
