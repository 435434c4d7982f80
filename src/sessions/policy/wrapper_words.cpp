#include "sessions/policy/wrapper_words.hpp"

#include <algorithm>
#include <array>

#include "sessions/policy/rule_patterns.hpp"
#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {
namespace {

constexpr std::array<std::string_view, 41> wrappers = {
    "time",   "nice",    "nohup",   "env",     "exec",     "command", "builtin", "xargs",   "timeout", "stdbuf",
    "!",      "sudo",    "doas",    "su",      "pkexec",   "runuser", "setpriv", "ionice",  "chrt",    "taskset",
    "setsid", "unbuffer", "watch",  "flock",   "chroot",   "nsenter", "unshare", "strace",  "ltrace",  "script",
    "eval",   "source",  ".",       "sh",      "bash",     "dash",    "zsh",     "ksh",     "fish",    "busybox",
    "find"};

// Bash's words that open a compound command: what follows runs.
constexpr std::array<std::string_view, 16> keywords = {"if",   "then", "else",  "elif",   "fi",       "do",
                                                       "done", "while", "until", "for",   "case",     "esac",
                                                       "select", "function", "coproc", "{"};

std::string_view program_name(std::string_view word) {
    if (auto slash = word.rfind('/'); slash != std::string_view::npos && slash + 1 < word.size())
        word.remove_prefix(slash + 1);
    return word;
}

bool number_like(std::string_view word) {
    return !word.empty() && word.front() >= '0' && word.front() <= '9' &&
           word.find_first_not_of("0123456789.smhd") == std::string_view::npos;
}

bool assignment(std::string_view word) {
    auto eq = word.find('=');
    return eq != std::string_view::npos && eq > 0 && word.substr(0, eq).find('/') == std::string_view::npos;
}

}  // namespace

bool is_wrapper_word(std::string_view word) {
    if (std::find(keywords.begin(), keywords.end(), word) != keywords.end()) return true;
    // A wrapper named by its path (/usr/bin/time) is the same wrapper.
    return std::find(wrappers.begin(), wrappers.end(), program_name(word)) != wrappers.end();
}

namespace {

// The segment's text, and for the in-session command also the text it runs
// as: it reads options before its sub-command too (pellora --json publish,
// pellora --project p publish), so every word that options and their values
// may lead up to is tried as the sub-command.
void add_texts(std::span<const std::string> words, std::vector<std::string>& texts) {
    texts.push_back(join_words(words));
    if (words.empty() || program_name(words.front()) != "pellora") return;
    bool after_option = false;
    for (std::size_t at = 1; at < words.size(); ++at) {
        std::string_view word = words[at];
        bool option = word.starts_with('-') && word != "-";
        if (!option) {
            if (at > 1) texts.push_back("pellora " + join_words(words.subspan(at)));
            if (!after_option) break;
        }
        after_option = option && word.find('=') == std::string_view::npos;
    }
}

// A word a wrapper runs as a command line of its own (bash -c 'a; rm x',
// eval, su -c): the texts of each command in it, wrapped in turn.
void add_command_line_texts(std::string_view word, int depth, std::vector<std::string>& texts);

std::vector<std::string> texts_within(std::span<const std::string> words, int depth);

// find runs only the words after each -exec, -execdir, -ok or -okdir, up to
// the ";" (or the "+" right after "{}") that ends them; its other words are
// names and tests (find . -name curl runs no curl).
void add_find_texts(std::span<const std::string> words, int depth, std::vector<std::string>& texts) {
    for (std::size_t at = 1; at < words.size(); ++at) {
        std::string_view word = words[at];
        if (word != "-exec" && word != "-execdir" && word != "-ok" && word != "-okdir") continue;
        std::size_t end = at + 1;
        while (end < words.size() && words[end] != ";" && !(words[end] == "+" && words[end - 1] == "{}")) ++end;
        auto inner = texts_within(words.subspan(at + 1, end - at - 1), depth + 1);
        texts.insert(texts.end(), inner.begin(), inner.end());
        at = end;
    }
}

std::vector<std::string> texts_within(std::span<const std::string> words, int depth) {
    std::vector<std::string> texts;
    add_texts(words, texts);
    if (words.empty() || !is_wrapper_word(words.front())) return texts;
    if (program_name(words.front()) == "find") {
        if (depth < 4) add_find_texts(words, depth, texts);
        return texts;
    }
    // Past the first wrapper every word that could still belong to a wrapper
    // is skipped, and each word after one is tried as the wrapped command:
    // more texts than the shell may run, never fewer.
    bool after_option = false;
    for (std::size_t at = 1; at < words.size(); ++at) {
        std::string_view word = words[at];
        if (program_name(word) == "find") {
            auto inner = texts_within(words.subspan(at), depth + 1);
            texts.insert(texts.end(), inner.begin(), inner.end());
            break;
        }
        add_texts(words.subspan(at), texts);
        add_command_line_texts(word, depth, texts);
        bool option = word.starts_with('-') && word != "-";
        bool wrapper_part = is_wrapper_word(word) || option || assignment(word) || number_like(word) || after_option;
        if (!wrapper_part) break;
        after_option = option && word.find('=') == std::string_view::npos;
    }
    return texts;
}

void add_command_line_texts(std::string_view word, int depth, std::vector<std::string>& texts) {
    if (depth >= 4 || word.find_first_of(" \t\n;&|()`$<>") == std::string_view::npos) return;
    for (const auto& segment : split_shell_segments(word).segments) {
        auto inner = texts_within(segment.words, depth + 1);
        texts.insert(texts.end(), inner.begin(), inner.end());
    }
}

}  // namespace

std::vector<std::string> wrapped_texts(std::span<const std::string> words) { return texts_within(words, 0); }

}  // namespace pellora::sessions
