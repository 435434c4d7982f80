/*
 * Picks the arguments and extra variables for a shell by the file name of its path: bash and zsh
 * get start files written below the data folder, fish gets a command to run, and other shells only
 * the login flag. The start files source the person's own files first and then put $PELLORA_BIN at
 * the front of PATH, so nothing sourced earlier can push it back. The four zsh files work as one:
 * they share `_pq_shim` and `_pq_home`, set in the first and unset in the last.
 */
#include "sessions/terminals/shell_start_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "core/text.hpp"

namespace pellora::sessions {
namespace {

constexpr std::string_view header = "# Written by pellora for its session terminals; replaced on each start.";

std::string lines(std::initializer_list<std::string_view> list) {
    std::string out;
    for (auto line : list) {
        out += line;
        out += '\n';
    }
    return out;
}

// An interactive bash given --rcfile isn't a login shell, so this file does a login shell's work:
// the system profile, then only the first personal file found, and .bash_logout through the EXIT
// trap.
const std::string bashrc = lines({
    header,
    R"(trap '[ -f "$HOME/.bash_logout" ] && . "$HOME/.bash_logout"' EXIT)",
    "[ -f /etc/profile ] && . /etc/profile",
    R"(if [ -f "$HOME/.bash_profile" ]; then . "$HOME/.bash_profile")",
    R"(elif [ -f "$HOME/.bash_login" ]; then . "$HOME/.bash_login")",
    R"(elif [ -f "$HOME/.profile" ]; then . "$HOME/.profile")",
    "fi",
    R"(PATH="$PELLORA_BIN:$PATH")",
});

// zsh looks up each next start file in the ZDOTDIR of that moment. ZDOTDIR therefore points to the
// person's folder only while their file runs and then back to the shim, or the later shim files
// would be skipped. When their .zshenv sets ZDOTDIR itself, say to ~/.config/zsh, `_pq_home`
// follows it and the later files are sourced from there.
const std::string zshenv = lines({
    header,
    "_pq_shim=$ZDOTDIR",
    "_pq_home=${PELLORA_USER_ZDOTDIR:-$HOME}",
    "if [[ -f $_pq_home/.zshenv ]]; then",
    "  ZDOTDIR=$_pq_home",
    "  . $_pq_home/.zshenv",
    "  _pq_home=${ZDOTDIR:-$HOME}",
    "  ZDOTDIR=$_pq_shim",
    "fi",
});

const std::string zprofile = lines({
    header,
    "if [[ -f $_pq_home/.zprofile ]]; then",
    "  ZDOTDIR=$_pq_home",
    "  . $_pq_home/.zprofile",
    "  ZDOTDIR=$_pq_shim",
    "fi",
});

// The history file is put right before the person's .zshrc runs, so a HISTFILE set there still
// wins.
const std::string zshrc = lines({
    header,
    "# /etc/zshrc set the history file from the shim's ZDOTDIR.",
    "[[ $HISTFILE == $_pq_shim/.zsh_history ]] && HISTFILE=$_pq_home/.zsh_history",
    "if [[ -f $_pq_home/.zshrc ]]; then",
    "  ZDOTDIR=$_pq_home",
    "  . $_pq_home/.zshrc",
    "  ZDOTDIR=$_pq_shim",
    "fi",
});

// The last file zsh reads at login, so ZDOTDIR isn't turned back to the shim: a zsh started from
// this shell must find the person's files. The `:#` pattern drops entries equal to $PELLORA_BIN,
// which leaves it on the path once, in front.
const std::string zlogin = lines({
    header,
    "if [[ -f $_pq_home/.zlogin ]]; then",
    "  ZDOTDIR=$_pq_home",
    "  . $_pq_home/.zlogin",
    "fi",
    "if [[ -n $PELLORA_USER_ZDOTDIR || $_pq_home != $HOME ]]; then export ZDOTDIR=$_pq_home; else unset ZDOTDIR; fi",
    R"(path=("$PELLORA_BIN" ${path:#$PELLORA_BIN}))",
    "unset _pq_shim _pq_home PELLORA_USER_ZDOTDIR",
});

std::expected<void, std::error_code> write_files(const std::filesystem::path& folder,
                                                 std::initializer_list<std::pair<std::string_view, const std::string*>> files) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec);
    for (const auto& [name, text] : files)
        if (auto written = write_if_changed(folder / name, *text); !written) return written;
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_if_changed(const std::filesystem::path& path, std::string_view text) {
    {
        // The inner block closes the reader before the same path is opened for truncation.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream current;
            current << in.rdbuf();
            if (!in.bad() && current.str() == text) return {};
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Streams don't promise to set errno; EIO stands in for zero, which would make an error code
    // that reads as success.
    if (!out) return std::unexpected(std::error_code(errno ? errno : EIO, std::system_category()));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes, so a full disk shows in the check below and not unseen in the destructor.
    out.close();
    if (!out) return std::unexpected(std::error_code(errno ? errno : EIO, std::system_category()));
    return {};
}

// Inside fish's single quotes only these two characters are special, so spaces and `$` pass as
// they are: a'b becomes 'a\'b'.
std::string fish_quote(std::string_view text) {
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\\') out += "\\\\";
        else if (ch == '\'') out += "\\'";
        else out += ch;
    }
    return out + "'";
}

std::expected<ShellCommand, std::error_code> shell_command(std::string_view shell_path,
                                                           const std::filesystem::path& data_dir) {
    std::string name = std::filesystem::path(shell_path).filename().string();
    if (!core::is_valid_utf8(name)) name.clear();
    const auto folder = shell_dir(data_dir);
    const std::string bin = bin_dir(data_dir).string();
    ShellCommand command;
    command.extras.emplace_back("PELLORA_BIN", bin);
    if (name == "bash") {
        if (auto written = write_files(folder, {{"bashrc", &bashrc}}); !written) return std::unexpected(written.error());
        command.args = {"--rcfile", (folder / "bashrc").string(), "-i"};
    } else if (name == "zsh") {
        if (auto written = write_files(folder, {{".zshenv", &zshenv},
                                                {".zprofile", &zprofile},
                                                {".zshrc", &zshrc},
                                                {".zlogin", &zlogin}});
            !written)
            return std::unexpected(written.error());
        // Without -l zsh would skip .zprofile and .zlogin, and with the latter the PATH entry and
        // the clean-up.
        command.args = {"-l"};
        // The app's own ZDOTDIR travels under another name because the shim folder takes its
        // place.
        if (const char* user_zdotdir = std::getenv("ZDOTDIR"))
            command.extras.emplace_back("PELLORA_USER_ZDOTDIR", user_zdotdir);
        command.extras.emplace_back("ZDOTDIR", folder.string());
    } else if (name == "fish") {
        // fish runs -C after its configuration, so the folder goes ahead of whatever that put on
        // PATH.
        command.args = {"-l", "-C", "set -gx PATH " + fish_quote(bin) + " $PATH"};
    } else {
        command.args = {"-l"};
    }
    return command;
}

}  // namespace pellora::sessions
