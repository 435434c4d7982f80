#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sessions/agent_credentials.hpp"

namespace pellora::cli {

// The backend sign-in the desktop app handed to the session's agents, in
// credentials.json of PELLORA_CONFIG_DIR (profile `default`).
struct SignIn {
    std::filesystem::path folder;
    sessions::Credentials credentials;
};

// Nothing when the folder holds no readable sign-in.
[[nodiscard]] std::optional<SignIn> read_sign_in(const std::filesystem::path& folder);

// What renewing needs from the backend: the refresh token in, the new
// {accessToken, refreshToken, expiresIn} out, or the failure's text.
using RefreshCall = std::function<std::expected<nlohmann::json, std::string>(const sessions::Credentials&)>;

// A sign-in whose access token still lives for `margin_ms` is used as it is,
// unless it is `rejected` (the access token the backend just answered 401
// to, whatever its expiry says). Otherwise, under a lock file in the folder
// (two runs never spend one refresh token): the file is read again, and when
// it still holds the expired or rejected token the refresh is made and
// written back, but only while the file still holds the same backend
// sign-in. The folder is never created.
[[nodiscard]] std::expected<sessions::Credentials, std::string> fresh_credentials(
    const SignIn& sign_in, const RefreshCall& refresh, std::uint64_t margin_ms = 60'000,
    const std::optional<std::string>& rejected = std::nullopt);

}  // namespace pellora::cli
