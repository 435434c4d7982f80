#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pellora::core {

// How deeply arrays and objects may nest in JSON that comes from outside.
// Copying and printing a value recurse once per level, so a deeper value
// could run the thread out of stack; real messages stay far below this.
inline constexpr std::size_t max_json_depth = 128;

// The largest JSON text read: a stored file (read_text_file's limit for
// them) or one line of another program. Real ones stay far below it.
inline constexpr std::size_t max_json_bytes = std::size_t{64} << 20;

struct JsonReadFailure {
    enum class Kind { NotJson, TooDeep, TooLarge, RepeatedKey };
    Kind kind;
    // The member of the top-level object inside which the text went wrong
    // (nested too deeply, or broken); empty when it is not inside one.
    std::string key;
    std::string reason;
};

// Reads one JSON value, refusing it as soon as its nesting passes
// `max_depth` levels (the outermost array or object is level 1), so a
// refused text costs no more than its first levels, and refusing a text
// longer than max_json_bytes unread. Nothing but white space may follow
// the value.
[[nodiscard]] std::expected<nlohmann::json, JsonReadFailure> parse_bounded_json(std::string_view text,
                                                                                std::size_t max_depth = max_json_depth);

// The same for readers that test the result with is_discarded(): a text
// that is not JSON, or passes the limits, gives a discarded value.
[[nodiscard]] nlohmann::json parse_bounded_json_or_discarded(std::string_view text);

// Where a value sits in a document: an object member's key or an array index.
struct JsonStep {
    std::string key;
    std::size_t index = 0;
    bool in_array = false;
};

// Whether the object at that path is a free map whose repeated keys keep the
// last value (rather than a record, where a repeat makes the document invalid).
using RepeatsAllowed = std::function<bool(const std::vector<JsonStep>& path)>;

// parse_bounded_json for stored records: the JSON library keeps the last of
// two equal keys without a word, so the read watches every object's keys and
// refuses a repeat (RepeatedKey) unless `allowed` says so.
[[nodiscard]] std::expected<nlohmann::json, JsonReadFailure> parse_bounded_json_refusing_duplicates(
    std::string_view text, const RepeatsAllowed& allowed = {});

}  // namespace pellora::core
