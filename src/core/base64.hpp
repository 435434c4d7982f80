#pragma once

#include <string>
#include <string_view>

namespace pellora::core {

// Standard base64 (with padding). Its alphabet needs no escaping in JSON
// text, so it can be written straight into a string value.
void append_base64(std::string& out, std::string_view bytes);
[[nodiscard]] std::string encode_base64(std::string_view bytes);
[[nodiscard]] std::size_t base64_length(std::size_t bytes);

}  // namespace pellora::core
