#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellora::platform {

// An update package for Linux is a zip archive of the whole install folder
// (the executable, its sidecars and resources/) with the folder's contents at
// its root. Unix modes are kept; links and paths that leave the folder are
// refused. `dest` must not exist yet.
[[nodiscard]] std::expected<void, std::string> unpack_update_zip(std::string_view archive,
                                                                 const std::filesystem::path& dest);

// Unpacks the package beside the install folder and swaps it in by renames;
// the old folder is removed only once the new one is in place. The package
// must hold the executable named `executable_name`.
[[nodiscard]] std::expected<void, std::string> install_update_package(std::string_view archive,
                                                                      const std::filesystem::path& install_dir,
                                                                      std::string_view executable_name);

}  // namespace pellora::platform
