#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "commands.hpp"

namespace pellora::cli {

// What signing in does besides the backend: tell the person the code (at
// once, before the wait) and wait between polls. Tests hand in their own.
struct LoginIo {
    std::function<void(std::string_view line)> say;
    std::function<void(std::chrono::seconds)> sleep;
};

// `auth login --device`: asks the backend for a code, shows it, and polls
// until the person approved it in pellora (then the sign-in is written to
// the sign-in folder, 0600 in a 0700 folder), denied it, or it expired.
[[nodiscard]] Outcome auth_login(const Invocation& in, const Surroundings& around, const LoginIo& io);

// `auth status` once a sign-in is on file: who the backend says it is, or
// signed out when the backend no longer takes it.
[[nodiscard]] Outcome auth_status(const Invocation& in, Backend& backend, const Surroundings& around);
// `auth status` without a sign-in on file.
[[nodiscard]] Outcome auth_status_signed_out();

// What this program sends as its User-Agent: its product token, version,
// system and architecture, as the account's device list reads them.
[[nodiscard]] std::string cli_user_agent();
// This computer's name as a request names where it came from (empty when unknown).
[[nodiscard]] std::string cli_host_name();

}  // namespace pellora::cli
