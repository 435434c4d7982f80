/*
 * Finds, in a command already split into words, the option or sub-command through which rg, sort,
 * diff, find or git would run another program, and names it as text. program_run_by_words picks
 * the tests by the first word and hands git lines to git_option_runs_program, which steps over
 * git's leading options with read_git_start and then tests the sub-command's own words.
 * git_subcommand_beyond_git uses the same reader, so both agree on where the sub-command stands.
 * Nothing is kept between calls, and a program not handled here gives nothing.
 */
#include "sessions/policy/program_options.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <vector>

namespace pellora::sessions {
namespace {

using Words = std::span<const std::string>;

template <typename List>
bool one_of(std::string_view word, const List& list) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The words up to a lone "--", after which none is an option.
Words options_part(Words words) {
    auto end = std::find(words.begin(), words.end(), "--");
    return words.first(static_cast<std::size_t>(end - words.begin()));
}

// A long option's name (up to "="), for a word that is one.
std::string_view long_name(std::string_view word) {
    // The name keeps its dashes: "--pre=x" gives "--pre", and without a "=" the whole word is
    // taken. Short options and a lone "--" give an empty view, which callers read as "not a long
    // option".
    if (!word.starts_with("--") || word.size() == 2) return {};
    return word.substr(0, word.find('='));
}

// GNU's and git's parsers take any unambiguous beginning of a long option's
// name: "--compress" is --compress-program. `shortest` is the least a
// person could write that still reaches it alone.
bool spells_long(std::string_view word, std::string_view option, std::size_t shortest) {
    // `shortest` counts the two dashes. For --upload-pack with 4, "--up=x" has the name "--up" and
    // matches, while "--u" is too short and "--upx" is no beginning. The std::min lets the full
    // name match even where `shortest` is longer, and an empty name fails the length test.
    std::string_view name = long_name(word);
    return name.size() >= std::min(shortest, option.size()) && option.starts_with(name);
}

// A cluster of short options ("-qz") holds `letter` before any that takes a
// value (the rest of the word being that value).
bool short_cluster_holds(std::string_view word, char letter, std::string_view take_values) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
    for (char option : word.substr(1)) {
        // A letter that takes a value ends the search, because what follows it is data. With 'u'
        // and "bcjo", "-qu" holds the letter, while "-bu" gives the value u to -b and doesn't.
        if (option == letter) return true;
        if (take_values.find(option) != std::string_view::npos) return false;
    }
    return false;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// git settings that name a program it runs (or a file of settings, or an
// address, that may): "*" stands for any subsection, or for any key after a
// section alone.
constexpr std::string_view program_settings[] = {
    "core.pager",          "core.editor",         "core.sshcommand",      "core.askpass",
    "core.gitproxy",       "core.fsmonitor",      "core.hookspath",       "core.alternaterefscommand",
    "sequence.editor",     "diff.external",       "diff.*.textconv",      "diff.*.command",
    "merge.*.driver",      "filter.*.clean",      "filter.*.smudge",      "filter.*.process",
    "credential.helper",   "credential.*.helper", "gpg.program",          "gpg.*.program",
    "gpg.ssh.defaultkeycommand", "pager.*",       "web.browser",          "browser.*.cmd",
    "browser.*.path",      "man.*.cmd",           "man.*.path",           "interactive.difffilter",
    "uploadpack.packobjectshook", "remote.*.receivepack", "remote.*.uploadpack", "remote.*.vcs",
    "url.*.insteadof",     "url.*.pushinsteadof", "protocol.allow",       "protocol.*.allow",
    "include.path",        "includeif.*.path",    "submodule.*.update",   "difftool.*.cmd",
    "difftool.*.path",     "mergetool.*.cmd",     "mergetool.*.path",     "init.templatedir",
    "imap.tunnel",         "log.showsignature",   "merge.verifysignatures"};

// Whether the setting `key` (section[.subsection].name, as written) with
// `value` makes git run a program: an alias does when it begins with "!".
bool setting_runs_program(std::string_view key, std::string_view value) {
    // Folding the whole key also changes the subsection, which does no harm because only the
    // section and the last part are compared. The key is split at its first and last dots, since a
    // subsection may hold dots itself: "diff.a.b.textconv" gives "diff" and "textconv". With a
    // single dot both positions are equal and there is no subsection.
    std::string name = lower(key);
    auto first = name.find('.'), last = name.rfind('.');
    if (first == std::string::npos) return false;
    std::string_view section = std::string_view(name).substr(0, first);
    std::string_view field = std::string_view(name).substr(last + 1);
    bool subsection = first != last;
    if (section == "alias") {
        // find_first_not_of gives npos for an empty or blank value; the std::min turns that into
        // the value's size, so substr returns an empty view instead of throwing.
        std::string_view trimmed = value.substr(std::min(value.size(), value.find_first_not_of(" \t")));
        return trimmed.starts_with('!');
    }
    return std::any_of(std::begin(program_settings), std::end(program_settings), [&](std::string_view setting) {
        auto dot = setting.find('.'), end = setting.rfind('.');
        if (setting.substr(0, dot) != section) return false;
        // An entry with one dot matches only keys without a subsection: "pager.*" covers
        // "pager.log" but not "pager.a.b".
        if (dot == end) return setting.substr(dot + 1) == "*" ? !subsection : !subsection && setting.substr(dot + 1) == field;
        // An entry with two dots matches only keys with a subsection, whatever that is. Neither
        // form covers the other, so the table lists both credential.helper and
        // credential.*.helper.
        return subsection && setting.substr(end + 1) == field;
    });
}

// "key=value" as -c takes it (a key alone is true).
bool assignment_runs_program(std::string_view pair) {
    // Splits at the first "=", so the value may hold more of them. An alias given without a value
    // doesn't count, as "true" has no "!".
    auto eq = pair.find('=');
    return eq == std::string_view::npos ? setting_runs_program(pair, "true")
                                        : setting_runs_program(pair.substr(0, eq), pair.substr(eq + 1));
}

// git's own leading options, up to its sub-command, and any of them that
// runs a program.
struct GitStart {
    std::size_t sub = 0;  // where the sub-command stands; the size when none
    // Once this is set, reading has stopped at the option it tells of, and `sub` is that option's
    // place, not a sub-command's. git_option_runs_program therefore looks at `runs` first.
    std::optional<std::string> runs;
};

GitStart read_git_start(Words words) {
    constexpr std::string_view with_value[] = {"-C", "-c", "--git-dir", "--work-tree", "--namespace",
                                                            "--super-prefix"};
    GitStart start;
    // Word 0 is the program's name. For "git -C dir -c a.b=1 log" the loop visits 1 and 3, steps
    // over the values at 2 and 4, and stops at 5, the first word it visits without a leading "-".
    std::size_t at = 1;
    for (; at < words.size() && words[at].starts_with('-'); ++at) {
        std::string_view word = words[at];
        if (word == "--config-env" || word.starts_with("--config-env=")) {
            start.runs = "git’s --config-env, whose value the line doesn’t show";
            break;
        }
        if (word.starts_with("--exec-path=")) {
            start.runs = "git’s --exec-path, which runs its commands from another folder";
            break;
        }
        if (word == "-c" && at + 1 < words.size() && assignment_runs_program(words[at + 1])) {
            start.runs = "git’s -c " + words[at + 1].substr(0, words[at + 1].find('='));
            break;
        }
        // A value in a word of its own must be skipped, or the "dir" of "-C dir" would be taken
        // for the sub-command. "--git-dir=x" is one word and needs no skip.
        if (one_of(word, with_value)) ++at;
    }
    // This can pass the size: "git -C" with no folder after it has 2 words and gives 3, so callers
    // compare with >=.
    start.sub = at;
    return start;
}

std::optional<std::string> git_option_runs_program(Words words) {
    GitStart start = read_git_start(words);
    // Covers two endings at once: a leading option that runs a program gives its text, and a line
    // without a sub-command gives nothing, as `runs` is then empty.
    if (start.runs || start.sub >= words.size()) return start.runs;
    const std::string& sub = words[start.sub];
    Words rest = options_part(words.subspan(start.sub + 1));
    auto named = [&](std::string_view what) { return "git " + sub + "’s " + std::string(what); };
    auto any = [&](auto&& test) { return std::any_of(rest.begin(), rest.end(), test); };
    // -u is tested for clone alone, because to fetch it means something else. The letters listed
    // take values, so in "-ou" the u is the remote's name.
    if (sub == "fetch" || sub == "pull" || sub == "clone" || sub == "ls-remote" || sub == "fetch-pack" ||
        sub == "archive")
        if (any([](const std::string& w) { return spells_long(w, "--upload-pack", 4); }) ||
            (sub == "clone" && any([](const std::string& w) { return short_cluster_holds(w, 'u', "bcjo"); })))
            return named("--upload-pack");
    if ((sub == "push" || sub == "send-pack") && any([](const std::string& w) { return spells_long(w, "--receive-pack", 5); }))
        return named("--receive-pack");
    if ((sub == "push" || sub == "send-pack" || sub == "archive" || sub == "rebase") &&
        any([](const std::string& w) { return spells_long(w, "--exec", 5); }))
        return named("--exec");
    if (sub == "rebase" && any([](const std::string& w) { return short_cluster_holds(w, 'x', "CSs"); }))
        return named("-x");
    if (sub == "grep" && any([](const std::string& w) {
            return short_cluster_holds(w, 'O', "ABCefm") || spells_long(w, "--open-files-in-pager", 4);
        }))
        return named("-O");
    if (sub == "help" && any([](const std::string& w) {
            return w == "-w" || w == "-i" || w == "-m" || spells_long(w, "--web", 3) || spells_long(w, "--info", 4) ||
                   spells_long(w, "--man", 4);
        }))
        return named("--web, --info or --man");
    if ((sub == "clone" || sub == "init") && any([](const std::string& w) { return spells_long(w, "--template", 4); }))
        return named("--template, whose hooks run later");
    // Settings come as "--config=k=v", as "-ck=v", or as "-c" or "--config" with the pair in the
    // next word. If that next word is absent, `pair` stays empty and is passed over. The loop goes
    // on after a harmless pair, since a later one may run a program.
    if (sub == "clone")
        for (std::size_t i = 0; i < rest.size(); ++i) {
            std::string_view word = rest[i];
            std::string_view pair = word.starts_with("--config=") ? word.substr(9)
                                    : word.starts_with("-c") && word.size() > 2 ? word.substr(2)
                                                                               : std::string_view();
            if ((word == "-c" || word == "--config") && i + 1 < rest.size()) pair = rest[i + 1];
            if (!pair.empty() && assignment_runs_program(pair)) return named("-c " + std::string(pair.substr(0, pair.find('='))));
        }
    if (sub == "bisect" && !rest.empty() && rest.front() == "run") return named("run");
    if (sub == "submodule" && any([](const std::string& w) { return w == "foreach"; })) return named("foreach");
    if (sub == "maintenance" && !rest.empty() && rest.front() == "start") return named("start, which has the system schedule it");
    if (sub == "config") {
        // The setting and value, past the options (and the values some take).
        std::vector<std::string_view> operands;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            std::string_view word = rest[i];
            // The values of these options stand in the next word and would otherwise be taken for
            // the key: "--file f core.pager less" must leave core.pager and less. "--file=f" is
            // one word and drops out by its dash.
            if (word == "-f" || word == "--file" || word == "--blob" || word == "--type" || word == "--default" ||
                word == "--comment") {
                ++i;
                continue;
            }
            if (!word.starts_with('-')) operands.push_back(word);
        }
        // Two operands mean that a key is given a value; "git config core.pager" has one and only
        // reads it.
        if (operands.size() >= 2 && setting_runs_program(operands[0], operands[1]))
            return named("setting " + std::string(operands[0]));
    }
    return std::nullopt;
}

// git's own commands (git --list-cmds=builtins, and the scripts that ship
// with it and run no other program by design).
constexpr std::string_view git_own_commands[] = {
    "add", "am", "annotate", "apply", "archive", "bisect", "bisect--helper", "blame", "branch", "bugreport", "bundle",
    "cat-file", "check-attr", "check-ignore", "check-mailmap", "check-ref-format", "checkout", "checkout--worker",
    "checkout-index", "cherry", "cherry-pick", "clean", "clone", "column", "commit", "commit-graph", "commit-tree",
    "config", "count-objects", "describe", "diagnose", "diff", "diff-files", "diff-index", "diff-tree", "env--helper",
    "fast-export", "fast-import", "fetch", "fetch-pack", "fmt-merge-msg", "for-each-ref", "for-each-repo",
    "format-patch", "fsck", "fsck-objects", "gc", "get-tar-commit-id", "grep", "hash-object", "help", "hook",
    "index-pack", "init", "init-db", "interpret-trailers", "log", "ls-files", "ls-remote", "ls-tree", "mailinfo",
    "mailsplit", "maintenance", "merge", "merge-base", "merge-file", "merge-index", "merge-ours", "merge-recursive",
    "merge-recursive-ours", "merge-recursive-theirs", "merge-subtree", "merge-tree", "mktag", "mktree",
    "multi-pack-index", "mv", "name-rev", "notes", "pack-objects", "pack-redundant", "pack-refs", "patch-id", "prune",
    "prune-packed", "pull", "push", "range-diff", "read-tree", "rebase", "receive-pack", "reflog", "remote", "repack",
    "replace", "request-pull", "rerere", "reset", "restore", "rev-list", "rev-parse", "revert", "rm", "send-pack",
    "shortlog", "show", "show-branch", "show-index", "show-ref", "sparse-checkout", "stage", "stash", "status",
    "stripspace", "submodule", "submodule--helper", "switch", "symbolic-ref", "tag", "unpack-file", "unpack-objects",
    "update-index", "update-ref", "update-server-info", "upload-archive", "upload-pack", "var", "verify-commit",
    "verify-pack", "verify-tag", "version", "whatchanged", "worktree", "write-tree"};

}  // namespace

std::optional<std::string> program_run_by_words(Words words) {
    if (words.empty()) return std::nullopt;
    const std::string& program = words.front();
    Words options = options_part(words.subspan(1));
    // Names the first option before any "--" that passes `test`, as it was typed and without its
    // value: "--comp=gzip" to sort gives "sort’s --comp". A short cluster has no long name and is
    // shown whole.
    auto first = [&](auto&& test) -> std::optional<std::string> {
        auto found = std::find_if(options.begin(), options.end(), test);
        if (found == options.end()) return std::nullopt;
        return program + "’s " + std::string(long_name(*found).empty() ? std::string_view(*found) : long_name(*found));
    };
    if (program == "rg")
        return first([](const std::string& w) {
            // Long names must be written in full here, unlike those of sort and diff below. The
            // letters listed take values, so "-nz" holds -z but "-tz" doesn't.
            return long_name(w) == "--pre" || long_name(w) == "--hostname-bin" || long_name(w) == "--search-zip" ||
                   short_cluster_holds(w, 'z', "ABCEMTdefgjmrt");
        });
    if (program == "sort") return first([](const std::string& w) { return spells_long(w, "--compress-program", 4); });
    if (program == "diff")
        return first([](const std::string& w) { return spells_long(w, "--paginate", 5) || short_cluster_holds(w, 'l', "CDFILSUWXx"); });
    if (program == "find") {
        // find's expression has no "--": every word counts.
        constexpr std::string_view runs[] = {"-exec", "-execdir", "-ok", "-okdir"};
        // The empty check at the top makes begin() + 1 valid. A word equal to one of these counts
        // wherever it stands, even as the argument of another test.
        auto found = std::find_if(words.begin() + 1, words.end(), [&](const std::string& w) { return one_of(w, runs); });
        if (found != words.end()) return "find’s " + *found;
        return std::nullopt;
    }
    if (program == "git") return git_option_runs_program(words);
    return std::nullopt;
}

// "git -C dir lfs pull" gives 3, the place of "lfs"; "git status" and "git --version" give
// nothing.
std::optional<std::size_t> git_subcommand_beyond_git(Words words) {
    if (words.empty() || words.front() != "git") return std::nullopt;
    GitStart start = read_git_start(words);
    if (start.sub >= words.size()) return std::nullopt;
    const std::string& sub = words[start.sub];
    constexpr std::string_view runs_configured[] = {"difftool", "mergetool", "credential", "remote-ext"};
    // A name in runs_configured counts as beyond git even if git_own_commands should hold it too.
    if (one_of(sub, git_own_commands) && !one_of(sub, runs_configured)) return std::nullopt;
    return start.sub;
}

}  // namespace pellora::sessions
