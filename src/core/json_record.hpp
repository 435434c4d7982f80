#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"

namespace pellora::core {

// Readers of stored records whose fields have fixed names and a fixed order.
// A record is given as an object (keys in any order, unknown keys ignored) or
// as an array of its values in field order. The readers throw MalformedJson,
// which read_json_document turns back into a value: it never leaves a module.

struct MalformedJson : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail_malformed(const std::string& why);

class JsonRecord {
public:
    JsonRecord(const nlohmann::json& value, std::size_t fields, const char* what);

    // The value of the field, or nullptr when it is not given.
    [[nodiscard]] const nlohmann::json* find(std::size_t index, const char* key) const;
    [[nodiscard]] const nlohmann::json& required(std::size_t index, const char* key) const;

private:
    const nlohmann::json& m_value;
};

[[nodiscard]] std::string json_text(const nlohmann::json& v, const char* key);
[[nodiscard]] bool json_boolean(const nlohmann::json& v, const char* key);

template <class Int>
[[nodiscard]] Int json_unsigned(const nlohmann::json& v, const char* key) {
    if (!v.is_number_unsigned()) fail_malformed(std::string("`") + key + "` is not a whole number");
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<Int>::max()) fail_malformed(std::string("`") + key + "` is out of range");
    return static_cast<Int>(n);
}

// Field readers by the three reading rules: required, none (missing or null)
// and default (missing only).
struct JsonFields {
    const JsonRecord& r;

    [[nodiscard]] std::string req_text(std::size_t i, const char* k) const { return json_text(r.required(i, k), k); }
    template <class Int = std::uint64_t>
    [[nodiscard]] Int req_num(std::size_t i, const char* k) const {
        return json_unsigned<Int>(r.required(i, k), k);
    }
    [[nodiscard]] bool req_bool(std::size_t i, const char* k) const { return json_boolean(r.required(i, k), k); }

    [[nodiscard]] const nlohmann::json* opt(std::size_t i, const char* k) const {
        const nlohmann::json* v = r.find(i, k);
        return (v && !v->is_null()) ? v : nullptr;
    }
    [[nodiscard]] std::optional<std::string> opt_text(std::size_t i, const char* k) const {
        const nlohmann::json* v = opt(i, k);
        return v ? std::optional(json_text(*v, k)) : std::nullopt;
    }
    template <class Int = std::uint64_t>
    [[nodiscard]] std::optional<Int> opt_num(std::size_t i, const char* k) const {
        const nlohmann::json* v = opt(i, k);
        return v ? std::optional(json_unsigned<Int>(*v, k)) : std::nullopt;
    }
    [[nodiscard]] std::optional<nlohmann::json> opt_any(std::size_t i, const char* k) const {
        const nlohmann::json* v = opt(i, k);
        return v ? std::optional(*v) : std::nullopt;
    }

    [[nodiscard]] bool def_bool(std::size_t i, const char* k, bool fallback) const {
        const nlohmann::json* v = r.find(i, k);
        return v ? json_boolean(*v, k) : fallback;
    }
    [[nodiscard]] std::uint64_t def_num(std::size_t i, const char* k) const {
        const nlohmann::json* v = r.find(i, k);
        return v ? json_unsigned<std::uint64_t>(*v, k) : 0;
    }
    [[nodiscard]] std::string def_text(std::size_t i, const char* k) const {
        const nlohmann::json* v = r.find(i, k);
        return v ? json_text(*v, k) : std::string();
    }
    template <class T, class F>
    [[nodiscard]] std::vector<T> def_list(std::size_t i, const char* k, F&& one) const {
        const nlohmann::json* v = r.find(i, k);
        if (!v) return {};
        return list<T>(*v, k, one);
    }
    template <class T, class F>
    [[nodiscard]] static std::vector<T> list(const nlohmann::json& v, const char* k, F&& one) {
        if (!v.is_array()) fail_malformed(std::string("`") + k + "` is not a list");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(one(item));
        return out;
    }
};

// Parses a whole stored document, bounded (parse_bounded_json_refusing_duplicates):
// nothing when it is not JSON, passes the limits or repeats a key that
// `allowed` doesn't allow.
[[nodiscard]] std::optional<nlohmann::json> parse_json_refusing_duplicates(std::string_view text,
                                                                           const RepeatsAllowed& allowed = {});

}  // namespace pellora::core
