#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellora::visibility {

// The failure value of every visibility command of the interface. The code
// is a fixed word the interface branches on; details, when present, carry
// what the interface shows beside the message.
struct VisibilityError {
    std::string code;
    std::string message;
    std::optional<nlohmann::json> details;

    bool operator==(const VisibilityError&) const = default;
};

template <class T>
using VisibilityResult = std::expected<T, VisibilityError>;

[[nodiscard]] VisibilityError visibility_error(std::string_view code, std::string_view message,
                                               std::optional<nlohmann::json> details = std::nullopt);

// A file-system failure of the visibility files, with the failure's own text.
[[nodiscard]] VisibilityError io_visibility_error(std::string_view cause);

// {"code", "message", "details"}, the details left out when there are none.
[[nodiscard]] nlohmann::ordered_json visibility_error_json(const VisibilityError& error);

}  // namespace pellora::visibility
