#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sessions/policy/command_options.hpp"

namespace pellora::sessions {

// What a command's words do, read against its row of harmless options.
struct ParsedCommand {
    // An option nobody listed, a missing value, too many operands, or a
    // pattern standing where bash could turn it into an option.
    bool refused = false;
    // It was refused for a pattern: one that could become an option, more
    // words than an option takes, or files to write.
    bool refused_by_pattern = false;
    std::vector<std::string> reads;     // paths it opens: file operands and path values
    // Paths it opens that bash makes from patterns (operands, or values
    // attached to an option's name, which keep that name whatever they match).
    std::vector<std::string> pattern_reads;
    std::vector<std::string> operands;  // every operand, in order
    std::vector<std::pair<std::string, std::string>> values;  // long name (or letter) and value of options given one
    bool reads_lists = false;           // it reads file names from a file and opens those
    bool follows_links = false;         // a recursive walk follows links
    bool walks = false;                 // it reads the files in the folders it is given, and below
    std::vector<std::string> flags;     // long name (or letter) of each option given without a value, in order
    bool follows = false;               // it waits for a file to grow (tail -f) until something stops it
};

// An unquoted pattern that begins with a glob character may match a file
// named like an option.
[[nodiscard]] bool pattern_may_become_option(std::string_view word);

// Reads the words after the command name the way GNU getopt_long does:
// options anywhere before "--" (unless the row says options come first),
// clustered short options with attached or following values, long options
// with "=value" or a following value, unique abbreviations of long options,
// and "-" as an operand. `patterns` tells which words hold unquoted glob
// characters. An operand pattern that may turn into an option refuses,
// unless `leading_patterns` (the caller judges those itself). A pattern
// in an option's word is taken only in a value attached to the option's
// name: bash can only make words of it that begin with that same name.
[[nodiscard]] ParsedCommand parse_command_words(const CommandOptions& row, std::span<const std::string> words,
                                                const std::vector<bool>& patterns, bool leading_patterns = false);

}  // namespace pellora::sessions
