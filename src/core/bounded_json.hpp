#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellora::core {

// How deeply arrays and objects may nest in JSON that comes from outside.
// Copying and printing a value recurse once per level, so a deeper value
// could run the thread out of stack; real messages stay far below this.
inline constexpr std::size_t max_json_depth = 128;

struct JsonReadFailure {
    enum class Kind { NotJson, TooDeep };
    Kind kind;
    // The member of the top-level object inside which the text went wrong
    // (nested too deeply, or broken); empty when it is not inside one.
    std::string key;
    std::string reason;
};

// Reads one JSON value, refusing it as soon as its nesting passes
// `max_depth` levels (the outermost array or object is level 1), so a
// refused text costs no more than its first levels.
[[nodiscard]] std::expected<nlohmann::json, JsonReadFailure> parse_bounded_json(std::string_view text,
                                                                                std::size_t max_depth = max_json_depth);

}  // namespace pellora::core
