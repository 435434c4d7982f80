#include "sessions/policy/git/git_repository.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "sessions/policy/git/git_config_keys.hpp"
#include "sessions/policy/git/git_location.hpp"
#include "sessions/policy/git/git_index.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

// A configuration past this is no one's hand-kept settings.
constexpr std::uint64_t config_bytes = 1024 * 1024;

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// A setting's name as git prints it: section, subsection, key.
std::string setting_name(const GitConfigKey& setting) {
    return setting.section + (setting.subsection ? "." + *setting.subsection : "") + "." + setting.key;
}

// Settings that make a reading command run a program or bring in more
// configuration. Whole sections where any key may do it. (A submodule's own
// settings matter where git enters it, and there its own repository is read
// as this one is.) Left out: what the agent's command line sets for every
// git it runs (core.fsmonitor=false, core.pager=cat); pager.<command>, which
// starts a pager only on a terminal, and a command's output is a pipe;
// gpg.* and user.signingkey, used only to sign or to check signatures,
// which a reader does only when asked (log.showSignature, "%G", both
// below); trace2.*, which git reads only from the system's and the person's
// own files; what only other commands than the readers run (an editor,
// difftool and mergetool, diff.tool and merge.tool, sequence.*, a remote's
// receive-pack and proxy, whose proxy is an address); what only a fetch
// runs (`fetch_setting`); files git reads and runs nothing of
// (`file_read_setting`).
bool risky_setting(const GitConfigKey& setting) {
    constexpr std::array<std::string_view, 4> sections = {"include", "includeif", "filter", "pretty"};
    const std::string& section = setting.section;
    const std::string& key = setting.key;
    bool sub = setting.subsection.has_value();
    if (one_of(section, sections)) return true;
    if (section == "core") return key == "alternaterefscommand";
    if (section == "diff") {
        if (sub) return key == "textconv" || key == "command";
        // A submodule shown as a log or a diff is read, or diffed by another
        // git run in it, wherever history names one.
        if (key == "submodule") return setting.value != "short";
        return key == "external";
    }
    // A remerge diff (log --remerge-diff) merges, with a repository's driver.
    if (section == "merge") return sub && key == "driver";
    if (section == "log") return key == "showsignature";
    // A default format may ask for signature checks ("%G").
    if (section == "format") return key == "pretty";
    if (section == "interactive") return key == "difffilter";
    // git status hands submodules to the git-submodule script.
    if (section == "status") return key == "submodulesummary";
    return false;
}

// Settings of the programs a fetch runs to reach a remote: an SSH command,
// a proxy command for git://, a password prompt, the remote's upload-pack
// (run on this machine for a local remote), a remote helper. Readers run
// them only in a partial clone, whose fetches get what it left out.
bool fetch_setting(const GitConfigKey& setting) {
    if (setting.section == "core")
        return setting.key == "sshcommand" || setting.key == "gitproxy" || setting.key == "askpass";
    return setting.section == "remote" && setting.subsection && (setting.key == "uploadpack" || setting.key == "vcs");
}

// Files of patterns, attributes, a diff's order of files and a mailmap: git
// reads them as text. (A mailmap kept as an object, mailmap.blob, is read
// from the repository's own objects.)
bool file_read_setting(const GitConfigKey& setting) {
    const std::string& key = setting.key;
    if (setting.section == "core") return key == "excludesfile" || key == "attributesfile";
    if (setting.section == "diff") return !setting.subsection && key == "orderfile";
    return setting.section == "mailmap" && key == "file";
}

// An address git hands to a program of its own ("ext::" runs a shell
// command; any other "<helper>::" runs git-remote-<helper>).
bool names_helper(std::string_view address) { return address.find("::") != std::string_view::npos; }

// What one repository's configuration files say.
struct Settings {
    std::optional<std::string> risky;  // the first setting that may run a program, by name
    bool unreadable = false;           // a file git would stop at, or read otherwise than this
    bool lazy = false;                 // a partial clone
    bool helper_address = false;       // a remote a fetch would reach through a helper program
    // A credential helper, which a partial clone's fetch runs even with no
    // network to reach (for a proxy's password), or another program a fetch
    // runs (`fetch_setting`), by name.
    std::optional<std::string> fetch_program;
    std::vector<std::string> hooks_paths;
    std::vector<std::string> files_read;
    std::size_t hash_bytes = 20;
};

void read_settings(const fs::path& file, Settings& out) {
    if (!path_exists(file)) return;
    auto text = core::read_repository_file(file, config_bytes);
    // There, but not a file git reads as settings: can't tell.
    auto keys = text ? read_git_config_keys(*text) : std::nullopt;
    // git stops at a file it can't read; a reading that differs from git's
    // mustn't let it through.
    if (!keys) {
        out.unreadable = true;
        return;
    }
    for (const auto& setting : *keys) {
        const std::string& section = setting.section;
        const std::string& key = setting.key;
        if (!out.risky && risky_setting(setting)) out.risky = setting_name(setting);
        if ((section == "credential" || fetch_setting(setting)) && !out.fetch_program)
            out.fetch_program = setting_name(setting);
        // Paths git reads (without a value git stops at the setting, and the
        // default hooks folder counts anyway).
        if (setting.value && section == "core" && key == "hookspath") out.hooks_paths.push_back(*setting.value);
        if (setting.value && file_read_setting(setting)) out.files_read.push_back(*setting.value);
        if (section == "extensions" && key == "objectformat") out.hash_bytes = setting.value == "sha256" ? 32 : 20;
        if (section == "extensions" && key == "partialclone") {
            out.lazy = true;
            // A promisor named by an address rather than a remote's name.
            if (setting.value && names_helper(*setting.value)) out.helper_address = true;
        }
        if (section == "remote" && setting.subsection) {
            if (key == "promisor" || key == "partialclonefilter") out.lazy = true;
            // A remote without an address is fetched from at its name.
            if (names_helper(*setting.subsection) || (key == "url" && setting.value && names_helper(*setting.value)))
                out.helper_address = true;
        }
        // Rewrites of addresses: the new beginning is the subsection.
        if (section == "url" && setting.subsection && names_helper(*setting.subsection)) out.helper_address = true;
    }
}

// A path setting as git resolves it: "~" and "~user" from the home folders,
// a relative path from where git works (the work tree, or the repository
// folder of a bare one).
std::optional<fs::path> setting_path(std::string_view value, const fs::path& base) {
    if (value.starts_with('~')) {
        std::size_t slash = value.find('/');
        std::string_view user = value.substr(1, slash == std::string_view::npos ? value.size() - 1 : slash - 1);
        std::string_view rest = slash == std::string_view::npos ? std::string_view() : value.substr(slash + 1);
        const char* home = nullptr;
        if (user.empty()) {
            home = std::getenv("HOME");
        } else if (passwd* entry = ::getpwnam(std::string(user).c_str())) {
            home = entry->pw_dir;
        }
        if (!home) return std::nullopt;
        return fs::path(home) / rest;
    }
    fs::path path(value);
    return path.is_absolute() ? path : base / path;
}

// Of the hooks git runs, only post-index-change follows a reading command:
// git diff writes the index it refreshed even without optional locks (git
// 2.39). The ".sample" files "git init" copies are never run.
bool has_hook_readers_run(const fs::path& hooks) {
    fs::path hook = hooks / "post-index-change";
    std::error_code ec;
    return ::access(hook.c_str(), X_OK) == 0 && !fs::is_directory(hook, ec);
}

// A line of objects/info/alternates in C quotes, as git writes a path
// holding a newline or a quote; none for one git couldn't read either.
std::optional<std::string> unquoted(std::string_view line) {
    if (line.size() < 2 || line.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        char c = line[i];
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i + 1 >= line.size()) return std::nullopt;
        c = line[i];
        auto octal = [&](std::size_t at) { return at + 1 < line.size() && line[at] >= '0' && line[at] <= '7'; };
        if (c >= '0' && c <= '3' && octal(i + 1) && octal(i + 2)) {
            out += static_cast<char>(((c - '0') << 6) | ((line[i + 1] - '0') << 3) | (line[i + 2] - '0'));
            i += 2;
            continue;
        }
        constexpr std::string_view from = "abtnvfr\"\\", to = "\a\b\t\n\v\f\r\"\\";
        auto at = from.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        out += to[at];
    }
    return out;
}

// The object folders git borrows through objects/info/alternates, and
// those they borrow from in turn (git follows five deep); "/" for a line it
// can't tell, which lies outside any session.
void borrowed_objects(const fs::path& objects, int depth, std::vector<fs::path>& into) {
    auto text = core::read_repository_file(objects / "info" / "alternates", config_bytes);
    if (!text) {
        std::error_code ec;
        if (fs::symlink_status(objects / "info" / "alternates", ec).type() != fs::file_type::not_found)
            into.emplace_back("/");
        return;
    }
    for (std::size_t start = 0; start < text->size();) {
        std::size_t end = std::min(text->find('\n', start), text->size());
        std::string_view line = std::string_view(*text).substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.starts_with('#')) continue;
        auto path = line.starts_with('"') ? unquoted(line) : std::optional<std::string>(line);
        if (!path) {
            into.emplace_back("/");
            continue;
        }
        fs::path folder = fs::path(*path).is_absolute() ? fs::path(*path) : objects / *path;
        into.push_back(folder.lexically_normal());
        if (depth < 5) borrowed_objects(folder, depth + 1, into);
    }
}

class RepositoryReader {
public:
    GitRepositoryReading read(const core::GitRepositoryPlace& place) {
        m_top = place.work_tree.value_or(place.git_dir);
        visit(place, 0);
        return std::move(m_reading);
    }

private:
    // Submodules nest a level or two; a chain deeper than this is no one's
    // project, and isn't followed to its end.
    static constexpr int deepest = 32;

    // Notes the first thing found that could make git run a program, named
    // with the repository it belongs to when that is a nested one.
    void found(std::string cause, const std::optional<fs::path>& work_tree) {
        if (m_reading.runs_program) return;
        if (m_depth > 0 && work_tree) {
            fs::path where = work_tree->lexically_relative(m_top);
            cause += " of the repository at " + (where.empty() ? *work_tree : where).string();
        }
        m_reading.runs_program = std::move(cause);
    }

    void visit(const core::GitRepositoryPlace& place, int depth) {
        const auto& [git_dir, common, work_tree] = place;
        if (depth > deepest) {
            found("submodules nested more than " + std::to_string(deepest) + " deep", std::nullopt);
            return;
        }
        std::error_code ec;
        auto key = std::pair(fs::weakly_canonical(git_dir, ec), work_tree ? fs::weakly_canonical(*work_tree, ec) : fs::path());
        if (!m_seen.insert(key).second) return;
        m_depth = depth;

        std::vector<fs::path> folders{git_dir};
        if (common != git_dir) folders.push_back(common);
        Settings settings;
        for (const auto& folder : folders)
            for (const char* name : {"config", "config.worktree"}) read_settings(folder / name, settings);
        // Objects and hooks live in the common folder.
        std::vector<fs::path> borrowed;
        borrowed_objects(common / "objects", 1, borrowed);
        m_reading.folders.insert(m_reading.folders.end(), folders.begin(), folders.end());
        m_reading.folders.insert(m_reading.folders.end(), borrowed.begin(), borrowed.end());
        if (work_tree) m_reading.folders.push_back(*work_tree);
        // ("/" stands for a line git couldn't read either.)
        for (const auto& folder : borrowed)
            if (folder != "/" && fs::is_directory(folder, ec)) folders.push_back(folder);
        m_reading.git_folders.insert(m_reading.git_folders.end(), folders.begin(), folders.end());

        if (settings.unreadable) found("settings that can’t be read as git reads them", work_tree);
        if (settings.risky) found("the setting “" + *settings.risky + "”", work_tree);
        if (settings.lazy && settings.helper_address)
            found("a partial clone’s fetch through a program its settings name", work_tree);
        if (settings.lazy && settings.fetch_program)
            found("the setting “" + *settings.fetch_program + "”, which a partial clone’s fetch uses", work_tree);
        if (settings.lazy) m_reading.fetches_lazily = true;
        const fs::path& base = work_tree.value_or(git_dir);
        for (const auto& value : settings.files_read) {
            if (auto file = setting_path(value, base)) m_reading.files_read.push_back(*file);
            else found("a file its settings name in a home that can’t be found", work_tree);
        }
        // That hooks folder and every one a setting names count: which one
        // git takes also depends on settings outside the repository.
        std::vector<fs::path> hooks{common / "hooks"};
        for (const auto& value : settings.hooks_paths) {
            auto folder = setting_path(value, base);
            if (!folder) found("the setting “core.hookspath”, in a home that can’t be found", work_tree);
            else hooks.push_back(*folder);
        }
        if (std::any_of(hooks.begin(), hooks.end(), has_hook_readers_run))
            found("the hook post-index-change, which git diff runs", work_tree);
        if (m_reading.runs_program || !work_tree) return;

        // git enters the repository behind a gitlink of the index to see
        // whether it changed, where a submodule's settings tell it to, as
        // its ".git" there says.
        auto gitlinks = index_gitlinks(git_dir, settings.hash_bytes);
        if (!gitlinks) {
            found("an index this check can’t read", work_tree);
            return;
        }
        for (const auto& path : *gitlinks) {
            if (auto nested = core::git_dir_of_entry(*work_tree / path / ".git"))
                if (auto settled = settle_git_repository(*nested)) visit(*settled, depth + 1);
            if (m_reading.runs_program) return;
        }
    }

    fs::path m_top;
    int m_depth = 0;  // of the repository being read
    GitRepositoryReading m_reading;
    std::set<std::pair<fs::path, fs::path>> m_seen;
};

}  // namespace

GitRepositoryReading read_git_repository(const core::GitRepositoryPlace& place) { return RepositoryReader().read(place); }

}  // namespace pellora::sessions
