#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellora::platform {

// The text argument `name` of a plug-in call, or a sentence saying it is missing.
[[nodiscard]] std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view name);

// A file directly inside the data folder named by a plain file name. Names
// with a folder part, "." or "..", or control characters are refused, so that
// the page cannot reach any other file through a store or database name.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_file_path(const std::filesystem::path& data_dir,
                                                                               std::string_view name);

}  // namespace pellora::platform
