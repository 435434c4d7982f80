#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace pellora::skills {

// What an archive's shared file would do to a project's shared folder.
enum class SharedStatus { New, Same, Replaces };
using SharedStatuses = std::map<std::string, SharedStatus>;

// The status of every archive path (path → bytes) against the shared folder,
// or the first reason nothing may be written there: a link on the way (agents
// know the folder's path and could have planted one), or a file where the
// archive has a folder and the other way round. Reads only.
[[nodiscard]] std::expected<SharedStatuses, std::string> compare_shared_files(
    const std::filesystem::path& shared_dir, const std::map<std::string, std::string>& shared);

// Writes one archive file into the shared folder. Folders are made and opened
// one level at a time, never through a link, and the file is written beside
// its target relative to the folder so checked, then renamed over it; a
// target that is not a regular file is refused. The error is a sentence.
[[nodiscard]] std::expected<void, std::string> write_shared_file(const std::filesystem::path& shared_dir,
                                                                 std::string_view path, std::string_view bytes);

}  // namespace pellora::skills
