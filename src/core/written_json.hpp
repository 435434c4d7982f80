#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellora::core {

// JSON already written out as text, carried inside a json value through code
// that hands values on (a command's answer, an event for the page). Whoever
// finally writes the value uses the text as it stands. A big value (a
// conversation of thousands of entries) is then written once instead of
// being copied and written again at every hand-over.
[[nodiscard]] nlohmann::json written_json(std::string text);

// The text of a value made by written_json, or null for any other value.
[[nodiscard]] const nlohmann::json::binary_t* written_text(const nlohmann::json& value);

// `object` (a JSON object) written out with one more member, `key`, whose
// value is already written as `value_text`. Invalid UTF-8 in `object` is
// replaced, as everywhere text goes to the page.
[[nodiscard]] nlohmann::json with_written_member(const nlohmann::json& object, std::string_view key,
                                                 std::string_view value_text);

}  // namespace pellora::core
