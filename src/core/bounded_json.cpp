#include "core/bounded_json.hpp"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pellora::core {
namespace {

using json = nlohmann::json;

// Builds the value as the library's own reader does, counting the levels on
// the way in and stopping the read at the first one too many.
class BoundedReader {
public:
    BoundedReader(json& result, std::size_t max_depth) : m_builder(result, false), m_max_depth(max_depth) {}

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(json::number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return m_builder.number_float(value, text);
    }
    bool string(json::string_t& value) { return m_builder.string(value); }
    bool binary(json::binary_t& value) { return m_builder.binary(value); }
    bool start_object(std::size_t size) { return enter() && m_builder.start_object(size); }
    bool key(json::string_t& value) {
        if (m_depth == 1) m_top_key = value;
        return m_builder.key(value);
    }
    bool end_object() {
        --m_depth;
        return m_builder.end_object();
    }
    bool start_array(std::size_t size) { return enter() && m_builder.start_array(size); }
    bool end_array() {
        --m_depth;
        return m_builder.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        m_failure = JsonReadFailure{JsonReadFailure::Kind::NotJson, top_key(), error.what()};
        return false;
    }

    [[nodiscard]] std::optional<JsonReadFailure> failure() const { return m_failure; }

private:
    bool enter() {
        if (++m_depth <= m_max_depth) return true;
        m_failure = JsonReadFailure{JsonReadFailure::Kind::TooDeep, top_key(),
                                    fmt::format("nested deeper than {} levels", m_max_depth)};
        return false;
    }

    // Only inside a member of the top-level object; a value that is not an
    // object, or the object's own end, has none.
    std::string top_key() const { return m_depth >= 2 ? m_top_key : std::string(); }

    nlohmann::detail::json_sax_dom_parser<json> m_builder;
    const std::size_t m_max_depth;
    std::size_t m_depth = 0;
    std::string m_top_key;
    std::optional<JsonReadFailure> m_failure;
};

}  // namespace

std::expected<json, JsonReadFailure> parse_bounded_json(std::string_view text, std::size_t max_depth) {
    json result;
    BoundedReader reader(result, max_depth);
    bool read = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true);
    if (auto failure = reader.failure()) return std::unexpected(std::move(*failure));
    if (!read) return std::unexpected(JsonReadFailure{JsonReadFailure::Kind::NotJson, {}, "not a JSON value"});
    return result;
}

}  // namespace pellora::core
