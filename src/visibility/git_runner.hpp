#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellora::visibility {

// One finished git run.
struct GitOutput {
    std::string out;
    std::string err;
    bool success = false;  // exited with code 0
};

// How long a git run may take before it is stopped.
inline constexpr std::chrono::milliseconds git_time_limit = std::chrono::seconds(120);

// Runs `git -c core.fsmonitor=false -C <folder> <args…>`, git found on the
// application's own PATH, with the variables that could point it at another
// repository removed and prompts, optional locks and LFS downloads off.
// Answers the output or a failure text (no start, or the time limit struck,
// after which git and everything it started are stopped).
[[nodiscard]] std::expected<GitOutput, std::string> run_git(const std::filesystem::path& folder,
                                                            const std::vector<std::string>& args,
                                                            std::chrono::milliseconds limit = git_time_limit);

// Git's standard output as trimmed text, or an error text: "git couldn’t be
// run: …" for a failed run, git's first error line (or "git failed") for a
// failure status.
[[nodiscard]] std::expected<std::string, std::string> git_text(const std::filesystem::path& folder,
                                                               const std::vector<std::string>& args,
                                                               std::chrono::milliseconds limit = git_time_limit);

// The first line of git's error output, cleaned; empty when there is none.
[[nodiscard]] std::string first_error_line(const std::string& err);

// A path's entry in a commit ("ls-tree -z"): its mode, type and object id
// before the tab and its path after it; none when the commit has no such
// path; an error text when git can't tell.
struct TreeEntry {
    std::string mode;  // "100644", "120000" for a link, "160000" for a submodule
    std::string type;  // "blob", "tree", "commit"
    std::string object;
    std::string path;
};
[[nodiscard]] std::expected<std::optional<TreeEntry>, std::string> tree_entry(const std::filesystem::path& folder,
                                                                              const std::string& revision,
                                                                              const std::string& path);

}  // namespace pellora::visibility
