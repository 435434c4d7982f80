#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "visibility/visibility_error.hpp"

namespace pellora::visibility {

// An accepted change on its way into a commit: its record and proposed text.
struct AcceptedChange {
    std::string id;
    std::string file;
    std::string title;
    std::string text;
};

struct BranchCommit {
    std::string branch;
    std::string commit;
};

// One commit of the accepted changes on top of `revision`, made in a
// temporary worktree under the project's visibility folder (hooks and
// signing off) and put on a new branch pellora/visibility-<date>[-n]. The
// person's checkout, index and branch are never touched; on failure nothing
// is left but, perhaps, an unreferenced commit object. `before_branch` runs
// once the branch's name and commit are known, before the ref is made; its
// failure text ends the commit as an io failure.
using BeforeBranch = std::function<std::expected<void, std::string>(const BranchCommit&)>;
[[nodiscard]] VisibilityResult<BranchCommit> commit_on_branch(const std::filesystem::path& data_dir,
                                                              std::string_view project_id,
                                                              const std::filesystem::path& site,
                                                              const std::string& revision,
                                                              const std::string& snapshot_id,
                                                              const std::vector<AcceptedChange>& changes,
                                                              const BeforeBranch& before_branch = {});

// Takes the branch back, only while it still points at that commit.
void delete_branch_ref(const std::filesystem::path& site, const std::string& branch, const std::string& commit);

// Whether refs/heads/<branch> points at that commit.
[[nodiscard]] bool branch_points_at(const std::filesystem::path& site, const std::string& branch,
                                    const std::string& commit);

// The date a branch is named after: a version-7 snapshot id's own time,
// otherwise now (UTC).
[[nodiscard]] std::string branch_date(std::string_view snapshot_id, std::uint64_t now_ms);

// year-month-day of a day count since 1970-01-01 (proleptic Gregorian).
[[nodiscard]] std::string civil_date(std::int64_t days);

// The commit message for the changes, every line ending in a line feed.
[[nodiscard]] std::string commit_message(const std::string& snapshot_id, const std::vector<AcceptedChange>& changes);

// The git_identity_missing message; Linux words for where to run the fix.
[[nodiscard]] std::string identity_message();

}  // namespace pellora::visibility
