#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellora::sessions {

// One simple command of a command line.
struct ShellSegment {
    std::vector<std::string> words;  // after quote removal
    std::string text;                // the words joined by single spaces; rules match it
    bool writes_file = false;        // output redirected to a file (not /dev/null or a descriptor)
    // Bash may run other words than these: an expansion the reader doesn't
    // model (parameters, arithmetic, braces, tilde forms other than "~/"),
    // a redirection target that isn't a plain word, or a network path.
    bool unsure = false;
    // A word is /dev/tcp/… or /dev/udp/…, which bash opens as a network
    // connection when a redirection names it (one of the reasons for `unsure`).
    bool network_path = false;
    // Per word: it holds unquoted glob characters, which bash replaces with
    // whatever file names match.
    std::vector<bool> patterns;
    // Per word: where it begins in the line's text (its first byte, an
    // opening quote or a backslash included), so that another word can be
    // put before it. Empty where the words were read from another text.
    std::vector<std::size_t> starts;
    // The words after "<": files bash opens for the command's input, whatever
    // the command is (they stay among the words too).
    std::vector<std::string> inputs;
    // Its words hold values of parameters the check filled in ($HOME, $PWD):
    // bash takes them from the command's own environment, so the words hold
    // only where the line runs confined.
    bool known_values = false;
};

struct ShellLine {
    std::vector<ShellSegment> segments;
    // The line runs a command inside another (substitution, backquote,
    // subshell, here-document, ANSI-C quoting, an unterminated quote): what
    // really runs can't be read from the words.
    bool nested = false;
};

// Reads a command line the way the shell splits it into simple commands, in
// one pass over its bytes.
[[nodiscard]] ShellLine split_shell_segments(std::string_view command);

// The folder bash lists to expand a pattern: the pattern's components before
// the first that holds a glob character ("/" for one that starts at the
// root, "." for one that starts with such a component).
[[nodiscard]] std::string pattern_folder(std::string_view pattern);

// Whether the text holds a character bash matches names with.
[[nodiscard]] inline bool holds_glob(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

}  // namespace pellora::sessions
