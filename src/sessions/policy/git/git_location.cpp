#include "sessions/policy/git/git_location.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "sessions/policy/git/git_config_keys.hpp"
#include "sessions/policy/git/git_question.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

constexpr std::uint64_t config_bytes = 1024 * 1024;

// A boolean as git reads it: none for a value git refuses.
std::optional<bool> git_bool(const std::optional<std::string>& value) {
    if (!value) return true;
    std::string text;
    for (char c : *value) text += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (text == "true" || text == "yes" || text == "on") return true;
    if (text.empty() || text == "false" || text == "no" || text == "off") return false;
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return number != 0;
}

struct SetupSettings {
    long version = -1;
    bool worktree_config = false;
    std::vector<std::string> unknown, v1_only;
    std::optional<bool> bare;
    std::optional<std::string> work_tree;
};

// Applies one file's settings; false where git would stop at one.
bool apply(const std::vector<GitConfigKey>& keys, SetupSettings& into, bool worktree_file) {
    for (const auto& setting : keys) {
        if (setting.subsection) continue;
        if (setting.section == "core" && setting.key == "bare") {
            into.bare = git_bool(setting.value);
            if (!into.bare) return false;
        } else if (setting.section == "core" && setting.key == "worktree") {
            if (!setting.value) return false;
            into.work_tree = setting.value;
        } else if (worktree_file) {
            continue;
        } else if (setting.section == "core" && setting.key == "repositoryformatversion") {
            char* end = nullptr;
            errno = 0;
            into.version = setting.value ? std::strtol(setting.value->c_str(), &end, 10) : -1;
            if (!setting.value || setting.value->empty() || errno != 0 || *end != '\0') return false;
        } else if (setting.section == "extensions") {
            const std::string& name = setting.key;
            if (name == "worktreeconfig") {
                auto on = git_bool(setting.value);
                if (!on) return false;
                into.worktree_config = *on;
            } else if (name == "objectformat") {
                if (setting.value != "sha1" && setting.value != "sha256") return false;
                into.v1_only.push_back(name);
            } else if (name == "noop-v1") {
                into.v1_only.push_back(name);
            } else if (name != "noop" && name != "preciousobjects" && name != "partialclone") {
                into.unknown.push_back(name);
            }
        }
    }
    return true;
}

// Applies the settings git reads from one file as it sets a repository up
// (no includes followed; none without the file). `Stops`: git would stop
// at them; `Unread`: they aren't a file this check reads (a terminal, a
// pipe, one too large).
enum class SetupFile { Read, Stops, Unread };
SetupFile apply_setup_file(const fs::path& file, SetupSettings& into, bool worktree_file) {
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return SetupFile::Read;
    auto text = core::read_repository_file(file, config_bytes);
    if (!text) return SetupFile::Unread;
    auto keys = read_git_config_keys(*text);
    return keys && apply(*keys, into, worktree_file) ? SetupFile::Read : SetupFile::Stops;
}

// A repository as a card names it.
std::string described(const core::GitRepositoryPlace& place, bool with_work_tree) {
    std::string text = "the repository at " + place.git_dir.string();
    if (!with_work_tree) return text;
    return text + (place.work_tree ? " with its work tree at " + place.work_tree->string() : " with no work tree");
}

fs::path comparable(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

bool same_folders(const core::GitRepositoryPlace& a, const core::GitRepositoryPlace& b) {
    return comparable(a.git_dir) == comparable(b.git_dir) && comparable(a.common_dir) == comparable(b.common_dir);
}

bool same_place(const std::optional<core::GitRepositoryPlace>& a, const std::optional<core::GitRepositoryPlace>& b) {
    if (!a || !b) return !a && !b;
    if (a->work_tree.has_value() != b->work_tree.has_value()) return false;
    return same_folders(*a, *b) && (!a->work_tree || comparable(*a->work_tree) == comparable(*b->work_tree));
}

}  // namespace

std::optional<core::GitRepositoryPlace> settle_git_repository(core::GitRepositoryPlace place) {
    SetupSettings settings;
    // Settings that aren't a file this check reads leave the repository as
    // it is: what git makes of them, the reading of the repository's
    // settings can't vouch for either (`read_git_repository`).
    const SetupFile common = apply_setup_file(place.common_dir / "config", settings, false);
    if (common != SetupFile::Read) return common == SetupFile::Unread ? std::optional(place) : std::nullopt;
    // Without a format version git takes nothing from the file.
    if (settings.version < 0) return place;
    if (settings.version > 1 || (settings.version == 1 && !settings.unknown.empty()) ||
        (settings.version == 0 && !settings.v1_only.empty()))
        return std::nullopt;
    bool linked = core::git_common_dir(place.git_dir).has_value();
    if (settings.worktree_config) {
        const SetupFile own = apply_setup_file(place.git_dir / "config.worktree", settings, true);
        if (own != SetupFile::Read) return own == SetupFile::Unread ? std::optional(place) : std::nullopt;
        linked = false;
    }
    if (linked) return place;
    if (settings.bare == true) {
        place.work_tree.reset();
    } else if (settings.work_tree) {
        // Relative to the repository folder, entered as a folder is.
        fs::path named(*settings.work_tree);
        std::error_code ec;
        fs::path work_tree = named.is_absolute() ? fs::weakly_canonical(named, ec) : fs::canonical(place.git_dir / named, ec);
        if (ec || (!named.is_absolute() && !fs::is_directory(work_tree, ec))) return std::nullopt;
        place.work_tree = work_tree;
    }
    return place;
}

GitLocation locate_git_repository(const PolicyContext& context, const fs::path& folder, std::span<const std::string> entered) {
    auto search = core::search_git_repository(folder);
    std::optional<core::GitRepositoryPlace> reading;
    if (search.found) reading = settle_git_repository(*search.found);
    GitAnswer answer = ask_git_for_repository(context, context.folder(), entered);
    if (answer.kind == GitAnswer::Kind::Unknown)
        return {reading, "git couldn’t say which repository it would use here (" + answer.why + ")"};
    std::optional<core::GitRepositoryPlace> told;
    if (answer.kind == GitAnswer::Kind::Repository) told = answer.place;
    if (same_place(reading, told)) return {reading, std::nullopt};
    // Where the reading stopped at a repository another account owns, git
    // uses that one only as a safe.directory setting lets it, however the
    // setting is written or included.
    if (!search.found && search.not_owned)
        if (auto trusted = settle_git_repository(*search.not_owned); trusted && same_place(trusted, told))
            return {trusted, std::nullopt};
    if (!told)
        return {reading, "git finds no repository it would use here, or stops with an error, while this check reads " +
                             described(*reading, true)};
    if (!reading) return {reading, "git would use " + described(*told, true) + " here, where this check finds none"};
    // Where only the work trees differ, the card names them.
    bool work_trees_differ = same_folders(*told, *reading);
    return {reading, "git would use " + described(*told, work_trees_differ) + " here, where this check reads " +
                         described(*reading, work_trees_differ)};
}

}  // namespace pellora::sessions
