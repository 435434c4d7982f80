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
    std::vector<std::string> reads;     // paths it opens: file operands and path values
    std::vector<std::string> operands;  // every operand, in order
    std::vector<std::pair<std::string, std::string>> values;  // long name (or letter) and value of options given one
    bool reads_lists = false;           // it reads file names from a file and opens those
    bool follows_links = false;         // a recursive walk follows links
    bool walks = false;                 // it reads the files in the folders it is given, and below
    std::vector<std::string> flags;     // long name (or letter) of each option given without a value, in order
    // An operand is a pattern bash could turn into a word named like an
    // option (it begins with a glob character).
    bool leading_pattern = false;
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
// unless `leading_patterns` (then it only sets `leading_pattern`).
[[nodiscard]] ParsedCommand parse_command_words(const CommandOptions& row, std::span<const std::string> words,
                                                const std::vector<bool>& patterns, bool leading_patterns = false);

}  // namespace pellora::sessions
