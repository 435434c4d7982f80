/*
 * Decides whether a folder can be used as a site: outside any repository, or the top folder of one
 * git can read. inspect_site_folder is the strict entry: it tests the path text, then git itself,
 * then calls inspect_git_folder and turns a git_error into a refusal. inspect_git_folder only
 * gathers facts and stops at the first one that settles the answer, leaving later fields at their
 * defaults. The two are tied by not_top_error, whose text selects the refusal code.
 */
#include "visibility/folder_inspection.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/git_discovery.hpp"
#include "visibility/git_runner.hpp"
#include "visibility/visibility_config.hpp"

namespace fs = std::filesystem;

namespace pellora::visibility {
namespace {

// Written into git_error by inspect_git_folder and compared in inspect_site_folder to tell
// git_not_top from git_error, so both must keep using this constant.
constexpr std::string_view not_top_error = "The folder is inside another git repository, not its top.";

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Resolves links and needs the path to exist; any failure becomes none.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A folder for git's -C that doesn't depend on the site: a non-empty TMPDIR, else the system's
// choice, else /tmp.
fs::path temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp) return tmp;
    std::error_code ec;
    fs::path fallback = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : fallback;
}

}  // namespace

nlohmann::ordered_json folder_inspection_json(const FolderInspection& inspection) {
    nlohmann::ordered_json out;
    out["exists"] = inspection.exists;
    out["git"] = inspection.git;
    out["branch"] = optional_text(inspection.branch);
    out["head"] = optional_text(inspection.head);
    if (inspection.git_error) out["gitError"] = *inspection.git_error;
    if (inspection.git_top) out["gitTop"] = *inspection.git_top;
    return out;
}

// Repeated separators and "." parts go; so does a trailing separator,
// which would leave an empty last part behind.
fs::path normal_form(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // "/srv//site/" normalises to "/srv/site/", whose last part is empty, so the parent
    // "/srv/site" is taken. "/" has no relative path and stays as it is.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

bool same_optional_path(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b) return !a && !b;
    // Only the spelling is compared; links aren't resolved, so callers that care pass canonical
    // paths.
    return a->native() == b->native() || normal_form(*a) == normal_form(*b);
}

std::optional<std::string> check_git_available() {
    auto ran = run_git(temporary_folder(), {"--version"});
    if (!ran) return ran.error();
    if (!ran->success) {
        std::string line = trim_white(first_error_line(ran->err));
        return line.empty() ? std::string("git failed") : line;
    }
    // Exit code 0 isn't enough, as another program named git could give it; the output must begin
    // with these 11 characters.
    if (ran->out.compare(0, 11, "git version") == 0) return std::nullopt;
    return std::string("it didn\u2019t answer as git");
}

FolderInspection inspect_git_folder(const fs::path& path) {
    FolderInspection inspection;
    if (!is_folder(path)) return inspection;
    inspection.exists = true;
    auto holder = core::find_git_holder(path);
    if (!holder) return inspection;

    auto canonical = canonical_or_none(path);
    auto top = git_text(path, {"rev-parse", "--show-toplevel"});
    if (!top) {
        // When the folder itself holds .git, git's own words are enough; otherwise the message
        // names the parent folder whose .git is the trouble.
        inspection.git_error = canonical && same_optional_path(canonical, holder)
                                   ? top.error()
                                   : fmt::format("{} has a .git that git can\u2019t read ({})", holder->string(),
                                                 top.error());
        return inspection;
    }
    auto canonical_top = canonical_or_none(*top);
    // Both sides are resolved first, so a folder reached through a link still matches the path git
    // prints. If only one resolves, the folder isn't taken for the top.
    bool is_top = (canonical && canonical_top) ? same_optional_path(canonical, canonical_top)
                                                : (!canonical && !canonical_top);
    if (!is_top) {
        inspection.git_error = std::string(not_top_error);
        inspection.git_top = *top;
        return inspection;
    }
    inspection.git = true;
    // With a detached HEAD this command fails quietly, and the branch is then given as "HEAD".
    auto branch = git_text(path, {"symbolic-ref", "--short", "-q", "HEAD"});
    inspection.branch = branch && !branch->empty() ? *branch : std::string("HEAD");
    // A repository without commits has nothing to verify here: head stays none while git is still
    // true.
    auto head = git_text(path, {"rev-parse", "--verify", "-q", "HEAD"});
    if (head && !head->empty()) inspection.head = *head;
    return inspection;
}

// Linux: git comes from the system's packages, not Apple's tools.
VisibilityError git_unavailable_error(std::string_view cause) {
    return visibility_error("git_unavailable",
                            "The folder is a git repository, but git can\u2019t run on this computer. Install git with "
                            "your system\u2019s package manager (for example sudo apt install git), then try again.",
                            nlohmann::json{{"cause", cause}});
}

VisibilityResult<FolderInspection> inspect_site_folder(std::string_view path) {
    // Trimming serves only the emptiness test; a path with a leading space is refused because its
    // first character isn't "/".
    if (trim_white(path).empty() || !path.starts_with('/'))
        return std::unexpected(visibility_error("invalid", "Choose the folder with its full path."));
    fs::path folder{std::string(path)};
    // A missing folder isn't a refusal: the caller gets exists = false.
    if (!is_folder(folder)) return FolderInspection{};
    // Git is needed only when a .git was found, and it is tried before the inspection so that a
    // missing git isn't reported as a broken repository.
    if (core::find_git_holder(folder)) {
        if (auto cause = check_git_available()) return std::unexpected(git_unavailable_error(*cause));
    }
    FolderInspection inspection = inspect_git_folder(folder);
    if (!inspection.git_error) return inspection;
    if (*inspection.git_error == not_top_error) {
        std::string shown = inspection.git_top ? fmt::format(" ({})", *inspection.git_top) : std::string();
        return std::unexpected(visibility_error(
            "git_not_top",
            fmt::format("This folder is inside a larger git repository{}, so pellora won\u2019t write into it. Choose "
                        "the repository\u2019s top folder, the one that holds .git, and accepted changes go on a new "
                        "branch there.",
                        shown),
            nlohmann::json{{"top", inspection.git_top ? nlohmann::json(*inspection.git_top) : nlohmann::json(nullptr)}}));
    }
    return std::unexpected(visibility_error(
        "git_error",
        fmt::format("Git couldn\u2019t read this folder\u2019s repository ({}). Fix the repository or choose another "
                    "folder.",
                    *inspection.git_error),
        nlohmann::json{{"cause", *inspection.git_error}}));
}

}  // namespace pellora::visibility
