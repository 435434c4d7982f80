#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellora::cli {

// One command of the backend command line: its words, the value flags it
// takes (`repeated` ones may come more than once), whether a positional
// argument follows the words, and its switches (flags without a value).
struct CommandSpec {
    std::vector<std::string> words;
    std::vector<std::string> flags;
    std::vector<std::string> repeated;
    std::vector<std::string> required;
    std::optional<std::string> positional;  // its name in the schema, when the command takes one
    std::string summary;
    std::vector<std::string> switches = {};
};

// The flags that never take a value, whichever command they stand with
// (a value flag takes the next argument whatever it looks like).
[[nodiscard]] bool is_switch(std::string_view name);

// Every command, in the order the schema lists them.
[[nodiscard]] const std::vector<CommandSpec>& command_specs();

// The global flags every command accepts.
struct GlobalFlags {
    bool json = false;
    bool help = false;     // `--help`, `-h` or the word `help`: no command runs
    bool version = false;  // `--version` where it names no record's version: no command runs
    std::optional<std::string> profile, api_url, timeout;
};

struct Invocation {
    const CommandSpec* spec = nullptr;  // none when help or the version is asked for
    std::vector<std::string> words;     // the words given, a leading `help` aside: what help is asked about
    GlobalFlags global;
    std::map<std::string, std::vector<std::string>> flags;  // name without dashes → values in order
    std::vector<std::string> switches;                      // given, without dashes
    std::optional<std::string> positional;

    [[nodiscard]] std::optional<std::string> flag(const std::string& name) const;  // the last value given
    [[nodiscard]] std::vector<std::string> all(const std::string& name) const;
    [[nodiscard]] bool has(std::string_view switch_name) const;
};


// Reads the arguments. A value flag takes the next argument as its value,
// even one that begins with "-", but never one that begins with "--": that
// is a flag, and the one before it lacks its value. `--flag=value` takes any
// value whatever it begins with (the app passes every value so), and after
// a lone `--` every argument is a word (an id that begins with "--").
// No arguments, the first word `help`, or `--help` or `-h` where a flag may
// stand ask for help; `--version` without a value asks for the version,
// but of the commands that name a record's version. The answer is the
// parsed invocation or a usage message; required flags are checked apart
// (`missing_flag`), so a command can be refused before it asks for them.
[[nodiscard]] std::expected<Invocation, std::string> parse_command_line(const std::vector<std::string>& args);

// "Give --{flag}." for the first required flag the invocation lacks, with
// what an id the caller makes is.
[[nodiscard]] std::optional<std::string> missing_flag(const Invocation& invocation);

// Whether `--json` stands among the arguments (usage errors print in JSON then too).
[[nodiscard]] bool asks_for_json(const std::vector<std::string>& args);

// Ids that name backend records in a path: 1 to 200 letters, digits, "-",
// ".", "_" or "~", and neither "." nor "..".
[[nodiscard]] bool is_record_id(const std::string& text);

}  // namespace pellora::cli
