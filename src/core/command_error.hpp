#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellora::core {

// The failure value of every command the interface can call. The code is a
// word fixed in the program (the interface branches on it); the message is a
// whole sentence for the person or the system's own description of a failure.
struct CommandError {
    std::string_view code;  // always a string literal: never built at run time
    std::string message;

    bool operator==(const CommandError&) const = default;
};

[[nodiscard]] CommandError command_error(std::string_view code, std::string_view message);

// {"code": …, "message": …}, exactly these two members in this order.
[[nodiscard]] nlohmann::ordered_json serialize_command_error(const CommandError& error);

template <class T>
using CommandResult = std::expected<T, CommandError>;

}  // namespace pellora::core
