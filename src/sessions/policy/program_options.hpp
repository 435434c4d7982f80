#pragma once

#include <optional>
#include <span>
#include <string>

namespace pellora::sessions {

// How a command the allowlist knows would run another program through its
// own words, which neither the allowlist nor a person's rule for the command
// lets it do: rg --pre, --hostname-bin and -z (its decompressors), sort
// --compress-program, diff -l (pr), find -exec, -execdir, -ok and -okdir,
// and git's -c or clone -c settings that name a program (an alias "!…", a
// pager, an editor, a filter, a helper, …), --config-env and --exec-path=,
// and the options and sub-commands of its own commands that run one
// (--upload-pack, --receive-pack, rebase --exec, bisect run, submodule
// foreach, grep -O, help --web, config setting such a key, clone
// --template). The way, as a card names it, or nothing. `words` begin with
// the program's name.
[[nodiscard]] std::optional<std::string> program_run_by_words(std::span<const std::string> words);

// git's sub-command, past its own leading options, is none of git's own
// commands (an alias, which may run anything, or another program such as
// git-lfs), or one that exists to run configured programs (difftool,
// mergetool, …): only a rule that names the sub-command itself lets it run,
// not one for git as a whole. Where it stands among the words, or nothing.
[[nodiscard]] std::optional<std::size_t> git_subcommand_beyond_git(std::span<const std::string> words);

}  // namespace pellora::sessions
