/*
 * Carries finished JSON text inside a json value and splices or finds members without building a
 * tree. The text travels as a binary value with a marking subtype, which written_text checks
 * before handing it back. with_written_member joins the two halves from text_around_member around
 * a value; member_text goes the other way and scans the text with the skip helpers, which rely on
 * valid JSON.
 */
#include "core/written_json.hpp"

#include <algorithm>
#include <cstdint>

namespace pellora::core {
namespace {

// Marks a binary value as JSON text. Values decoded from the page or read
// from files are never binary, so nothing else carries it.
constexpr std::uint64_t written_subtype = 0x4F;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// From the opening quote of a string to just past its closing one.
std::size_t skip_string(std::string_view text, std::size_t at) {
    // A backslash skips the character after it, so an escaped quote doesn't end the string.
    for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\') ++at;
    // Without a closing quote `at` can run past the end; the clamp keeps the result usable as an
    // offset.
    return std::min(at + 1, text.size());
}

// From the first character of a value to just past its last.
std::size_t skip_value(std::string_view text, std::size_t at) {
    if (at >= text.size()) return at;
    if (text[at] == '"') return skip_string(text, at);
    if (text[at] != '{' && text[at] != '[') {
        while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
        return at;
    }
    // Counts both kinds of bracket together, which is enough for valid JSON: in [{"a":1}] the
    // depth goes 1, 2, 1, 0 and the last bracket ends the value.
    std::size_t depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        // Strings are jumped whole, so a bracket inside one doesn't change the depth.
        if (c == '"') {
            at = skip_string(text, at);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return at + 1;
        ++at;
    }
    return at;
}

}  // namespace

nlohmann::json written_json(std::string text) {
    return nlohmann::json::binary(nlohmann::json::binary_t::container_type(text.begin(), text.end()), written_subtype);
}

const nlohmann::json::binary_t* written_text(const nlohmann::json& value) {
    if (!value.is_binary()) return nullptr;
    const auto& binary = value.get_binary();
    return binary.has_subtype() && binary.subtype() == written_subtype ? &binary : nullptr;
}

TextAroundMember text_around_member(const nlohmann::json& object, std::string_view key) {
    std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // An object's text ends in '}'; the member goes in before it.
    text.pop_back();
    // An empty object leaves just "{" here and takes no comma; {"a":1} leaves {"a":1 and needs
    // one.
    if (text.size() > 1) text += ',';
    text += nlohmann::json(key).dump();
    text += ':';
    return {std::move(text), "}"};
}

nlohmann::json with_written_member(const nlohmann::json& object, std::string_view key, std::string_view value_text) {
    auto [text, after] = text_around_member(object, key);
    text.reserve(text.size() + value_text.size() + after.size());
    // The value goes in unparsed, so it must be one complete JSON value or the whole text is
    // broken.
    text += value_text;
    text += after;
    return written_json(std::move(text));
}

// The result is a view into `object_text` and lives no longer than that text. Nested values are
// skipped whole, so only the object's own keys are compared.
std::optional<std::string_view> member_text(std::string_view object_text, std::string_view key) {
    std::optional<std::string_view> found;
    std::size_t at = skip_space(object_text, 0);
    if (at >= object_text.size() || object_text[at] != '{') return std::nullopt;
    at = skip_space(object_text, at + 1);
    while (at < object_text.size() && object_text[at] == '"') {
        const std::size_t key_end = skip_string(object_text, at);
        // `key_end` lies past the closing quote, so two quotes come off the length: in {"ab":1}
        // the key runs from 1 to 5 and leaves the two characters ab.
        const std::string_view written_key = object_text.substr(at + 1, key_end - at - 2);
        if (written_key.find('\\') != std::string_view::npos) return std::nullopt;
        const std::size_t value = skip_space(object_text, skip_space(object_text, key_end) + 1);  // past the ':'
        if (value >= object_text.size()) return std::nullopt;
        const std::size_t value_end = skip_value(object_text, value);
        if (written_key == key) {
            // The scan goes on after a match so that a second one can be noticed here.
            if (found) return std::nullopt;
            found = object_text.substr(value, value_end - value);
        }
        at = skip_space(object_text, value_end);
        if (at < object_text.size() && object_text[at] == ',') at = skip_space(object_text, at + 1);
    }
    return found;
}

}  // namespace pellora::core
