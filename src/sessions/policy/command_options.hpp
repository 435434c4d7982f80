#pragma once

#include <span>
#include <string_view>

namespace pellora::sessions {

// What a command's operands are.
enum class Operands {
    Files,      // files (or folders) it reads
    OneFile,    // at most one file it reads (a second one would be written)
    Text,       // words it prints or transforms, never opened
    DateFormat, // only "+FORMAT" (another operand would set the clock)
    None,       // no operands at all
};

// Forms a tool reads besides getopt's, kept from before POSIX settled its
// options: they must be read as the tool reads them, or a file the tool
// opens could pass for an option's value.
enum class ObsoleteForms {
    None,
    Head,  // a first word "-N" with count letters: "head -48c FILE" is "head -c 48 FILE"
    Tail,  // a first word "-N" or "+N" with one count letter, when one file or none follows
    Uniq,  // "+N" anywhere before "--" skips N characters ("-N", N fields, is getopt's)
    Sort,  // "+POS1 [-POS2]" anywhere before "--" is a sort key
};

// The options of an allowlisted command that are known to be harmless on
// this platform's tools, as one row of data. Options nobody listed ask.
//
// `shorts` lists single-letter options the way getopt does, each letter
// followed by what it takes: nothing (a flag), ":" a value, "@" a path it
// reads, "%" a file naming further files to read, "!" a flag that makes a
// recursive walk follow links, "&" a flag that makes the operands files
// naming further files, "^" a flag that makes it read the files of the
// folders it is given and of every folder below, "?" an optional value
// attached to the letter, "~" a flag that makes it wait for its files to
// grow until it is stopped.
//
// `longs` lists long options separated by spaces: "name" a flag, "name="
// a value, "name=@" a path it reads, "name=%" a file naming further files,
// "name!" a flag that makes a recursive walk follow links, "name&" a flag
// that makes the operands files naming further files, "name^" a flag that
// makes it read the folders' files all the way down, "name[=]" an
// optional value after "=", "name[=]~" such an option that makes it wait
// for its files to grow, "name=2" two values, "name=2@" a name and a path
// it reads.
struct CommandOptions {
    std::string_view command;  // the first word, or "git <sub-command>"
    std::string_view shorts;
    std::string_view longs;
    Operands operands = Operands::Files;
    // Options end at the first operand (bash's built-ins) instead of being
    // taken from anywhere before "--" (GNU's order).
    bool options_first = false;
    // Long options are spelt with one "-" and never clustered (ffprobe).
    bool single_dash = false;
    ObsoleteForms obsolete = ObsoleteForms::None;
};

// The table, one row per allowlisted command that takes options.
[[nodiscard]] std::span<const CommandOptions> command_option_table();

// The row of a command, or nothing.
[[nodiscard]] const CommandOptions* command_options(std::string_view command);

}  // namespace pellora::sessions
