#include "core/bounded_json.hpp"

#include <optional>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pellora::core {
namespace {

using json = nlohmann::json;

// Builds the value as the library's own reader does, counting the levels on
// the way in and stopping the read at the first one too many. When asked,
// it also watches the keys of every object for a repeat; the path of the
// open containers is kept as one stack, so each level costs the same
// however deep it sits.
class BoundedReader {
public:
    BoundedReader(json& result, std::size_t max_depth, const RepeatsAllowed* repeats)
        : m_builder(result, false), m_max_depth(max_depth), m_repeats(repeats) {}

    bool null() { return done(m_builder.null()); }
    bool boolean(bool value) { return done(m_builder.boolean(value)); }
    bool number_integer(json::number_integer_t value) { return done(m_builder.number_integer(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return done(m_builder.number_unsigned(value)); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return done(m_builder.number_float(value, text));
    }
    bool string(json::string_t& value) { return done(m_builder.string(value)); }
    bool binary(json::binary_t& value) { return done(m_builder.binary(value)); }
    bool start_object(std::size_t size) { return enter(true) && m_builder.start_object(size); }
    bool key(json::string_t& value) {
        if (m_open.size() == 1) m_top_key = value;
        if (m_repeats) {
            Open& object = m_open.back();
            if (!object.keys.insert(value).second && !object.repeats_allowed) {
                m_failure = JsonReadFailure{JsonReadFailure::Kind::RepeatedKey, top_key(),
                                            fmt::format("the key \"{}\" is given twice", value)};
                return false;
            }
            object.last_key = value;
        }
        return m_builder.key(value);
    }
    bool end_object() { return leave() && done(m_builder.end_object()); }
    bool start_array(std::size_t size) { return enter(false) && m_builder.start_array(size); }
    bool end_array() { return leave() && done(m_builder.end_array()); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        m_failure = JsonReadFailure{JsonReadFailure::Kind::NotJson, top_key(), error.what()};
        return false;
    }

    [[nodiscard]] std::optional<JsonReadFailure> failure() const { return m_failure; }

private:
    struct Open {
        bool is_object = false;
        bool repeats_allowed = false;
        std::unordered_set<std::string> keys;  // watched objects: the keys so far
        std::string last_key;                  // names the value being read
        std::size_t count = 0;                 // arrays: the values completed
    };

    bool enter(bool is_object) {
        if (m_open.size() + 1 > m_max_depth) {
            m_failure = JsonReadFailure{JsonReadFailure::Kind::TooDeep, top_key(),
                                        fmt::format("nested deeper than {} levels", m_max_depth)};
            return false;
        }
        if (m_repeats) {
            if (!m_open.empty()) {
                const Open& parent = m_open.back();
                m_path.push_back(parent.is_object ? JsonStep{parent.last_key, 0, false}
                                                  : JsonStep{std::string(), parent.count, true});
            }
            Open open;
            open.is_object = is_object;
            open.repeats_allowed = is_object && *m_repeats && (*m_repeats)(m_path);
            m_open.push_back(std::move(open));
        } else {
            m_open.emplace_back();
        }
        return true;
    }

    bool leave() {
        m_open.pop_back();
        if (m_repeats && !m_open.empty()) m_path.pop_back();
        return true;
    }

    // A value is complete: the array it sits in counts it.
    bool done(bool ok) {
        if (!m_open.empty()) ++m_open.back().count;
        return ok;
    }

    // Only inside a member of the top-level object; a value that is not an
    // object, or the object's own end, has none.
    std::string top_key() const { return m_open.size() >= 2 ? m_top_key : std::string(); }

    nlohmann::detail::json_sax_dom_parser<json> m_builder;
    const std::size_t m_max_depth;
    const RepeatsAllowed* m_repeats;
    std::vector<Open> m_open;
    std::vector<JsonStep> m_path;  // where the innermost open container sits
    std::string m_top_key;
    std::optional<JsonReadFailure> m_failure;
};

std::expected<json, JsonReadFailure> read_bounded(std::string_view text, std::size_t max_depth,
                                                  const RepeatsAllowed* repeats) {
    if (text.size() > max_json_bytes)
        return std::unexpected(JsonReadFailure{JsonReadFailure::Kind::TooLarge, {},
                                               fmt::format("longer than {} bytes", max_json_bytes)});
    json result;
    BoundedReader reader(result, max_depth, repeats);
    bool read = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true);
    if (auto failure = reader.failure()) return std::unexpected(std::move(*failure));
    if (!read) return std::unexpected(JsonReadFailure{JsonReadFailure::Kind::NotJson, {}, "not a JSON value"});
    return result;
}

}  // namespace

std::expected<json, JsonReadFailure> parse_bounded_json(std::string_view text, std::size_t max_depth) {
    return read_bounded(text, max_depth, nullptr);
}

json parse_bounded_json_or_discarded(std::string_view text) {
    auto value = read_bounded(text, max_json_depth, nullptr);
    return value ? std::move(*value) : json(json::value_t::discarded);
}

std::expected<json, JsonReadFailure> parse_bounded_json_refusing_duplicates(std::string_view text,
                                                                           const RepeatsAllowed& allowed) {
    return read_bounded(text, max_json_depth, &allowed);
}

}  // namespace pellora::core
