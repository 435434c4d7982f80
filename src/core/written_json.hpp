#pragma once

#include <optional>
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

// The text of `object` (a JSON object) with one more member, `key`, cut
// where that member's value goes: `before` ends with the key and its colon,
// `after` closes the object. Invalid UTF-8 in `object` is replaced, as
// everywhere text goes to the page.
struct TextAroundMember {
    std::string before;
    std::string after;
};
[[nodiscard]] TextAroundMember text_around_member(const nlohmann::json& object, std::string_view key);

// The same whole, the value already written as `value_text`, as a value
// made by written_json.
[[nodiscard]] nlohmann::json with_written_member(const nlohmann::json& object, std::string_view key,
                                                 std::string_view value_text);

// The text of the member `key` of an object written as `object_text`, which
// must already be known to be valid JSON (parsed without error). None when
// the object has no such member, or when which member a reader takes could
// be in doubt: a key given twice, or any of its keys written with an escape.
[[nodiscard]] std::optional<std::string_view> member_text(std::string_view object_text, std::string_view key);

}  // namespace pellora::core
