/*
 * Builds the failure values that visibility commands return and turns them into JSON. The
 * file-system variant goes through the general builder with the fixed code "io" and leaves the
 * details unset.
 */
#include "visibility/visibility_error.hpp"

namespace pellora::visibility {

VisibilityError visibility_error(std::string_view code, std::string_view message, std::optional<nlohmann::json> details) {
    return {std::string(code), std::string(message), std::move(details)};
}

VisibilityError io_visibility_error(std::string_view cause) {
    return visibility_error("io", "Couldn\u2019t read or write pellora\u2019s Visibility files: " + std::string(cause));
}

// The ordered type keeps code, message and details in insertion order.
nlohmann::ordered_json visibility_error_json(const VisibilityError& error) {
    nlohmann::ordered_json out;
    out["code"] = error.code;
    out["message"] = error.message;
    // Details stay free-form values: their objects keep ascending key order.
    if (error.details) out["details"] = nlohmann::ordered_json(*error.details);
    return out;
}

}  // namespace pellora::visibility
