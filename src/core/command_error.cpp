/*
 * Builds the failure value and turns it into JSON. The message is copied while the code stays a
 * view, and the ordered object keeps members as inserted, so code goes in before message.
 */
#include "core/command_error.hpp"

#include <nlohmann/json.hpp>

namespace pellora::core {

CommandError command_error(std::string_view code, std::string_view message) {
    return CommandError{code, std::string(message)};
}

nlohmann::ordered_json serialize_command_error(const CommandError& error) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = std::string(error.code);
    out["message"] = error.message;
    return out;
}

}  // namespace pellora::core
