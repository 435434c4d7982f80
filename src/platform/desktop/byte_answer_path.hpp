#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellora::platform::desktop {

// Where the page's bridge fetches a command's byte answer: the run's key,
// then the answer's id.
inline constexpr std::string_view byte_answer_prefix = "/__bytes/";

// The answer's bytes for a path under byte_answer_prefix that carries this
// run's key; nothing for another key, an unknown id or one already fetched.
[[nodiscard]] std::optional<std::string> take_byte_answer(std::string_view path, std::string_view key);

}  // namespace pellora::platform::desktop
