#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pellora::cli {

struct Surroundings;

// Where this program's sign-in lives: the folder PELLORA_CONFIG_DIR names
// (a pellora session hands its agents one), else `pellora` in the person's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config).
[[nodiscard]] std::optional<std::filesystem::path> sign_in_folder(const Surroundings& around);

// Inside a pellora session terminal the app signs the agents in itself.
[[nodiscard]] bool in_session(const Surroundings& around);

// The backend a new sign-in goes to: --api-url, else PELLORA_API_URL (what a
// session sets), else the address built into this program.
[[nodiscard]] std::string api_base_for_sign_in(const std::optional<std::string>& flag, const Surroundings& around);

// A sign-in's tokens only ever go to the backend that gave them: --api-url
// must name that backend's origin (scheme, host and port; case, path and
// trailing slash aside). Nothing when it does; else the error object.
[[nodiscard]] std::optional<nlohmann::json> refuse_other_origin(const std::string& flag, const std::string& signed_in_base);

}  // namespace pellora::cli
