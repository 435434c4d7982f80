#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellora::providers {

// The failure value of all provider work: image jobs, key tests, model lists,
// sign-ins and the built-in agent's runs. Field order is the stored order.
struct Failure {
    std::string kind;
    std::string message;
    std::optional<std::uint16_t> status;
    std::optional<std::uint64_t> reset_at;  // when a usage limit resets
    std::uint64_t at = 0;

    bool operator==(const Failure&) const = default;
};

// A failure without status or reset time, recorded now.
[[nodiscard]] Failure provider_failure(std::string_view kind, std::string_view message);

// The value form: the same members, absent ones left out, keys ascending.
[[nodiscard]] nlohmann::json failure_to_json(const Failure& failure);

// The stored form inside pretty-printed files: kind, message, status and
// resetAt when present, at.
[[nodiscard]] nlohmann::ordered_json write_failure_pretty(const Failure& failure);

// Reads the stored form (object or array): kind and message are required, a
// missing `at` reads as 0. Throws core::MalformedJson like the other record
// readers of a document.
[[nodiscard]] Failure read_failure(const nlohmann::json& value);

}  // namespace pellora::providers
