/*
 * Commits accepted changes to a new branch without using the site's own checkout: the files are
 * written, staged and committed in a temporary detached worktree under the project's data folder.
 * commit_on_branch checks the git identity, clears leftovers, adds the worktree, hands over to
 * commit_in_worktree and removes the worktree again whatever the result. The branch ref is made
 * last, so a failure at an earlier step leaves no branch behind. The commit outlives the worktree
 * because git worktrees share one object store.
 */
#include "visibility/branch_commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "visibility/visibility_config.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "visibility/git_runner.hpp"
#include "visibility/proposal_paths.hpp"
#include "visibility/proposal_store.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

using GitAnswer = std::expected<void, std::string>;

// git's error output as one line: every non-empty line trimmed, joined.
std::string joined_error(const std::string& err) {
    std::string out;
    std::size_t start = 0;
    // The bound includes err.size() so that text after the last line feed, or an empty rest, is
    // handled once; start then passes the end and the loop stops. "fatal: a\n\n  b\n" becomes
    // "fatal: a b".
    while (start <= err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        std::string line = trim_white(core::lossy_utf8(std::string_view(err).substr(start, end - start)));
        if (!line.empty()) out += (out.empty() ? "" : " ") + line;
        start = end + 1;
    }
    return out;
}

// Runs git with the same options put before each command, because git takes -c only ahead of the
// subcommand.
struct CommitGit {
    std::vector<std::string> options;

    // Fails only when git couldn't be run; a command that ran and exited with an error comes back
    // as output with success false.
    std::expected<GitOutput, std::string> run(const fs::path& folder, const std::vector<std::string>& args) const {
        std::vector<std::string> all = options;
        all.insert(all.end(), args.begin(), args.end());
        auto ran = run_git(folder, all);
        if (!ran) return std::unexpected("git couldn\u2019t be run: " + ran.error());
        return ran;
    }

    // Merges both kinds of failure into one error text. Callers also use it as a yes or no for
    // commands that answer through their exit status, such as check-ignore and diff --quiet.
    GitAnswer operator()(const fs::path& folder, const std::vector<std::string>& args) const {
        auto ran = run(folder, args);
        if (!ran) return std::unexpected(ran.error());
        if (!ran->success) return std::unexpected(joined_error(ran->err));
        return {};
    }
};

json cause(const std::string& text) { return json{{"cause", text}}; }

// The top message is the same for every cause; the id, file, reason and detailed message of the
// one change go in the details.
VisibilityError stale(const std::string& id, const std::string& file, std::string_view reason, std::string message) {
    return visibility_error("stale", "A change no longer fits the latest commit. Nothing was written.",
                            json{{"changes", json::array({json{{"id", id}, {"file", file}, {"reason", reason},
                                                               {"message", std::move(message)}}})}});
}

// Only text is lowered, so word must already be in lower case.
bool contains_ignoring_case(std::string text, std::string_view word) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find(word) != std::string::npos;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Git's own removal is tried first, as it also drops the repository's record of the worktree. If
// that fails or the folder is still there, the folder is deleted directly and prune then clears
// the record of a worktree that no longer exists.
void remove_worktree(const CommitGit& git, const fs::path& site, const fs::path& worktree) {
    if (git(site, {"worktree", "remove", "--force", worktree.string()}) && !path_exists(worktree)) return;
    remove_quietly(worktree);
    (void)git(site, {"worktree", "prune"});
}

std::expected<void, std::string> write_whole(const fs::path& path, const std::string& text) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link. An existing file is
    // emptied and keeps its mode, so an executable file stays executable in the commit.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    std::string_view rest = text;
    while (!rest.empty()) {
        // One write may take only part of the text, so the loop goes on with the rest; a call
        // interrupted by a signal is repeated.
        ssize_t wrote = ::write(fd, rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            std::string failure = std::error_code(errno, std::generic_category()).message();
            ::close(fd);
            return std::unexpected(failure);
        }
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // A delayed write error can first show up at close, so its result counts as part of the write.
    if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    return {};
}

// Tries the plain name, then "-2" to "-99". A name counts as free when rev-parse doesn't find it;
// nothing reserves it, so making the ref must still check that it doesn't exist.
VisibilityResult<std::string> free_branch_name(const fs::path& site, const std::string& date) {
    std::string base = "pellora/visibility-" + date;
    for (int i = 1; i <= 99; ++i) {
        std::string candidate = i == 1 ? base : fmt::format("{}-{}", base, i);
        auto ran = run_git(site, {"rev-parse", "--verify", "-q", "refs/heads/" + candidate});
        if (!ran || !ran->success) return candidate;
    }
    return std::unexpected(visibility_error(
        "git_error",
        fmt::format("Every branch name from {0} to {0}-99 is taken. Delete old ones and try again; nothing was written.",
                    base)));
}

// Steps from the worktree's files to the branch; the caller removes the
// worktree whatever happens.
VisibilityResult<BranchCommit> commit_in_worktree(const CommitGit& git, const fs::path& site, const fs::path& worktree,
                                                  const std::string& snapshot_id,
                                                  const std::vector<AcceptedChange>& changes,
                                                  const BeforeBranch& before_branch) {
    // Links are checked for each change just before its folders and file are made, because a link
    // in the checked-out tree could lead the write outside the worktree.
    for (const auto& change : changes) {
        auto walk = check_no_links_along(worktree, change.file);
        if (!walk) return std::unexpected(stale(change.id, change.file, "path", walk.error() + "."));
        fs::path target = worktree / change.file;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        auto written = ec ? std::expected<void, std::string>(std::unexpected(ec.message())) : write_whole(target, change.text);
        if (!written)
            return std::unexpected(visibility_error(
                "io",
                fmt::format("Couldn\u2019t write {} in the separate copy: {}. Nothing was written.", change.file,
                            written.error()),
                json::object()));
    }
    for (const auto& change : changes) {
        // check-ignore exits with success when the path is ignored, so a failure here means there
        // is nothing to stop for.
        if (!git(worktree, {"--no-literal-pathspecs", "check-ignore", "-q", "--", change.file})) continue;
        // Ignore rules don't apply to files git already tracks, so a path that HEAD holds can be
        // committed even when a rule matches it.
        auto held = tree_entry(worktree, "HEAD", change.file);
        if (held && *held) continue;
        return std::unexpected(stale(
            change.id, change.file, "ignored",
            fmt::format("{} is ignored by the repository\u2019s .gitignore, so it can\u2019t be committed.", change.file)));
    }
    // Only the changed files are staged, and "--" keeps a file name that starts with a dash from
    // being read as an option.
    std::vector<std::string> add = {"add", "--"};
    for (const auto& change : changes) add.push_back(change.file);
    if (auto added = git(worktree, add); !added)
        return std::unexpected(visibility_error(
            "git_error", fmt::format("Git couldn\u2019t stage the changes ({}). Nothing was written.", added.error()),
            cause(added.error())));
    // diff --quiet succeeds when the index equals HEAD, so success here means the accepted texts
    // changed nothing.
    if (git(worktree, {"diff", "--cached", "--quiet"}))
        return std::unexpected(visibility_error(
            "noop",
            "The accepted changes are already in the latest commit, so there is nothing to commit. Nothing was "
            "written; decline them, and the next audit checks again.",
            json::object()));
    // The worktree's HEAD is detached, so this commit moves no branch. --no-verify skips the
    // pre-commit and commit-msg hooks.
    if (auto committed = git(worktree, {"commit", "-q", "--no-verify", "-m", commit_message(snapshot_id, changes)});
        !committed) {
        const std::string& text = committed.error();
        // A missing identity can be told from other failures only by git's wording, so its error
        // text is searched for these lower-case fragments.
        for (std::string_view word : {"tell me who you are", "auto-detect", "user.email", "user.name"})
            if (contains_ignoring_case(text, word))
                return std::unexpected(visibility_error("git_identity_missing", identity_message()));
        return std::unexpected(visibility_error(
            "git_error", fmt::format("Git couldn\u2019t commit the changes ({}). Nothing was written.", text), cause(text)));
    }
    auto commit = git_text(worktree, {"rev-parse", "HEAD"});
    if (!commit)
        return std::unexpected(visibility_error(
            "git_error", fmt::format("Git couldn\u2019t read the new commit ({}). Nothing was written.", commit.error()),
            cause(commit.error())));
    auto branch = free_branch_name(site, branch_date(snapshot_id, core::now_millis()));
    if (!branch) return std::unexpected(branch.error());
    // The callback learns the branch name and commit while the branch doesn't exist yet. If it
    // fails, the ref is never made and the commit stays without a branch.
    if (before_branch)
        if (auto ready = before_branch(BranchCommit{*branch, *commit}); !ready)
            return std::unexpected(io_visibility_error(ready.error()));
    // An old value of forty zeros tells update-ref that the ref must not exist yet. If the name
    // was taken after free_branch_name looked, this fails instead of moving that branch.
    if (auto made = git(site, {"update-ref", "refs/heads/" + *branch, *commit, std::string(40, '0')}); !made)
        return std::unexpected(visibility_error(
            "git_error",
            fmt::format("Git couldn\u2019t make the branch {} ({}). Nothing was written.", *branch, made.error()),
            cause(made.error())));
    return BranchCommit{*branch, *commit};
}

// Pointing hooksPath at a folder in which this code puts no files keeps the repository's hooks
// from running, and signing is turned off so that the commit can't wait for a passphrase.
std::vector<std::string> commit_options(const fs::path& no_hooks) {
    return {"-c", "core.hooksPath=" + no_hooks.string(), "-c", "core.fsmonitor=false", "-c", "commit.gpgsign=false"};
}

}  // namespace

std::string identity_message() {
    return "Git doesn\u2019t know your name and email, so pellora can\u2019t commit for you. In a terminal, run git "
           "config --global user.name \"Your Name\" and git config --global user.email \"you@example.com\", then "
           "press Commit again. Nothing was written.";
}

// Takes days since 1970-01-01 and counts years from 1 March, which puts the leap day at the end of
// the year. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1 of
// month 1. January and February belong to the next civil year, so 1969 becomes 1970.
std::string civil_date(std::int64_t days) {
    // Howard Hinnant's days-to-civil.
    std::int64_t z = days + 719468;
    // Division rounds toward zero, so negative values are shifted first to round down; doe then
    // stays within 0 to 146096.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// Dates the branch by the snapshot when its id is a version 7 UUID, whose first 48 bits are Unix
// milliseconds, and otherwise by now_ms. An id starting "018bcfe5-6800-7" gives 1700000000000 ms,
// which is day 19675, or 2023-11-14 in UTC.
std::string branch_date(std::string_view snapshot_id, std::uint64_t now_ms) {
    std::string digits;
    for (char c : snapshot_id) {
        if (digits.size() == 12) break;
        if (c != '-') digits.push_back(c);
    }
    std::uint64_t time = now_ms;
    bool hex = digits.size() == 12 && std::ranges::all_of(digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    // Position 14 is the version digit of a UUID written with dashes. The hex test comes first
    // because stoull would throw on text without digits; twelve hex digits can't overflow 64 bits.
    if (hex && snapshot_id.size() > 14 && snapshot_id[14] == '7') {
        std::uint64_t stamp = std::stoull(digits, nullptr, 16);
        if (stamp > 0) time = stamp;
    }
    return civil_date(static_cast<std::int64_t>(time / 86'400'000));
}

// Builds a subject line, a blank line, one line per change and a closing line. One change gives "1
// site audit change", two give "2 site audit changes".
std::string commit_message(const std::string& snapshot_id, const std::vector<AcceptedChange>& changes) {
    std::string out = fmt::format("Visibility: {} site audit change{}\n\n", changes.size(), changes.size() == 1 ? "" : "s");
    for (const auto& change : changes) out += fmt::format("- {} ({})\n", change.title, change.file);
    out += fmt::format("\nProposed by pellora's site audit (snapshot {}) and accepted in Visibility.\n", snapshot_id);
    return out;
}

// Passing the commit as the expected old value makes git delete the branch only while it still
// points there, so later work on it isn't lost. The outcome isn't reported.
void delete_branch_ref(const fs::path& site, const std::string& branch, const std::string& commit) {
    // The options matter little here; hooks never run for update-ref.
    (void)run_git(site, {"update-ref", "-d", "refs/heads/" + branch, commit});
}

// False both when the branch is gone and when it has moved to another commit.
bool branch_points_at(const fs::path& site, const std::string& branch, const std::string& commit) {
    auto at = git_text(site, {"rev-parse", "--verify", "-q", "refs/heads/" + branch});
    return at && *at == commit;
}

VisibilityResult<BranchCommit> commit_on_branch(const fs::path& data_dir, std::string_view project_id,
                                                const fs::path& site, const std::string& revision,
                                                const std::string& snapshot_id,
                                                const std::vector<AcceptedChange>& changes,
                                                const BeforeBranch& before_branch) {
    // Asked before anything is made, so a missing name or email costs no worktree. An empty or
    // blank value counts as missing.
    for (const char* key : {"user.name", "user.email"}) {
        auto value = git_text(site, {"config", "--get", key});
        if (!value || trim_white(*value).empty())
            return std::unexpected(visibility_error("git_identity_missing", identity_message()));
    }
    auto dir = sessions::visibility_dir(data_dir, project_id);
    if (!dir) return std::unexpected(visibility_error("invalid", "That isn\u2019t a project id."));
    fs::path worktrees = *dir / "worktrees";
    fs::path no_hooks = worktrees / "no-hooks";
    std::error_code ec;
    fs::create_directories(no_hooks, ec);
    if (ec) return std::unexpected(io_visibility_error(ec.message()));
    CommitGit git{commit_options(no_hooks)};

    // Folders left by a run that ended early are cleared here, all except no-hooks. Calls for the
    // same project must not overlap, since this would delete the worktree another call is using.
    bool leftovers = false;
    for (fs::directory_iterator it(worktrees, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == "no-hooks") continue;
        std::error_code kind;
        if (!fs::is_directory(it->path(), kind)) continue;
        remove_quietly(it->path());
        leftovers = true;
    }
    if (leftovers) (void)git(site, {"worktree", "prune"});

    fs::path worktree = worktrees / core::random_hex(6);
    // --detach checks out the given revision without a branch, so the new commit's parent is that
    // revision, whatever the site has checked out.
    if (auto added = git(site, {"worktree", "add", "-q", "--detach", worktree.string(), revision}); !added)
        return std::unexpected(visibility_error(
            "git_error",
            fmt::format("Git couldn\u2019t make a separate copy to commit in ({}). Nothing was written.", added.error()),
            cause(added.error())));
    auto made = commit_in_worktree(git, site, worktree, snapshot_id, changes, before_branch);
    // Must run before returning on success and on failure alike, or the folder and git's record of
    // it would stay until the next call.
    remove_worktree(git, site, worktree);
    return made;
}

}  // namespace pellora::visibility
