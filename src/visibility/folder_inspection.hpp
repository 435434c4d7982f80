#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "visibility/visibility_error.hpp"

namespace pellora::visibility {

// The facts about a folder that settings, state and apply need.
struct FolderInspection {
    bool exists = false;  // an existing folder (links followed)
    bool git = false;     // the top folder of a repository git can read
    std::optional<std::string> branch;
    std::optional<std::string> head;
    std::optional<std::string> git_error;
    std::optional<std::string> git_top;
};

// exists, git, branch, head (always, null when absent), then gitError and
// gitTop when set.
[[nodiscard]] nlohmann::ordered_json folder_inspection_json(const FolderInspection& inspection);

// Nothing when `git --version` answers as git; otherwise why not.
[[nodiscard]] std::optional<std::string> check_git_available();

// Never fails: what can't be learnt ends up in git_error.
[[nodiscard]] FolderInspection inspect_git_folder(const std::filesystem::path& path);

// Git is needed for a repository but doesn't run here: what to do about it,
// with the cause in the details. Inspection and apply say it alike.
[[nodiscard]] VisibilityError git_unavailable_error(std::string_view cause);

// The check behind visibility_folder_inspect: a folder outside any
// repository or the top of one; a refusal for anything else.
[[nodiscard]] VisibilityResult<FolderInspection> inspect_site_folder(std::string_view path);

// Both none, or both paths equal as texts or component by component.
[[nodiscard]] bool same_optional_path(const std::optional<std::filesystem::path>& a,
                                      const std::optional<std::filesystem::path>& b);

}  // namespace pellora::visibility
