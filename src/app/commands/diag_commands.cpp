/*
 * Gives non-release builds an echo that can fail on demand and an event source running on its own
 * thread.
 */
#include "app/commands/diag_commands.hpp"

#ifndef PELLORA_RELEASE_BUILD

#include <thread>

#include "platform/app_handle.hpp"

namespace pellora::app {

BodyResult diag_echo_command(CommandInput& input) {
    const std::string& text = input.args[0].get_ref<const std::string&>();
    if (input.args[1].is_boolean() && input.args[1].get<bool>())
        return std::unexpected(reject(core::command_error("diag_failed", text)));
    return nlohmann::json{{"text", text}};
}

BodyResult diag_emit_command(CommandInput& input) {
    std::uint32_t count = input.args[2].is_null() ? 1 : input.args[2].get<std::uint32_t>();
    // The thread is detached and can outlive the command, so it captures copies and never `input`.
    // A count of 0 emits nothing.
    std::thread([app = input.app, event = input.args[0].get<std::string>(), payload = input.args[1], count] {
        if (!app) return;
        for (std::uint32_t i = 0; i < count; ++i) app->emit(event, payload);
    }).detach();
    return nlohmann::json();
}

}  // namespace pellora::app

#endif
