#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/router/command_table.hpp"

namespace pellora::platform {
class AppHandle;
}

namespace pellora::app {

// 1 to 128 bytes, each an ASCII letter, digit, "-" or "_".
[[nodiscard]] bool is_valid_loopback_state(std::string_view state);

// Starts the one sign-in listener on 127.0.0.1 for this state and answers its
// port; a listener started earlier is told to stop. Failures are the plain
// texts the page receives ("invalid state", the system's bind error, …).
[[nodiscard]] std::expected<std::uint16_t, std::string> start_loopback_listener(
    std::string state, std::shared_ptr<platform::AppHandle> app,
    std::chrono::milliseconds lifetime = std::chrono::seconds(300));

// Stops the registered listener when it has this port; otherwise nothing.
void stop_loopback_listener(std::uint16_t port);

enum class LoopbackOutcome { Success, Failure };

// The page the browser shows after the callback.
[[nodiscard]] std::string loopback_result_page(LoopbackOutcome outcome);

[[nodiscard]] BodyResult auth_loopback_start_command(CommandInput& input);
[[nodiscard]] BodyResult auth_loopback_stop_command(CommandInput& input);

}  // namespace pellora::app
