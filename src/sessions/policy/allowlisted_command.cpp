#include "sessions/policy/allowlisted_command.hpp"

#include <algorithm>
#include <array>

#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/git_repository.hpp"
#include "sessions/policy/option_parser.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/session_paths.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

using Words = std::span<const std::string>;
using Verdict = AllowlistVerdict;

std::vector<bool> patterns_from(const ShellSegment& segment, std::size_t first) {
    std::vector<bool> out;
    for (std::size_t i = first; i < segment.patterns.size(); ++i) out.push_back(segment.patterns[i]);
    return out;
}

bool any_pattern(const ShellSegment& segment) {
    return std::find(segment.patterns.begin(), segment.patterns.end(), true) != segment.patterns.end();
}

// What a tainted conversation's command may read: the session's own files,
// walked as the kernel walks the path, but not the app's records under
// .pellora (a terminal's scrollback shows whatever the person ran there;
// other agents' conversations), as the file tools don't either, except this
// agent's output folder. A walk down from the session folder itself reaches
// .pellora too.
bool readable_while_tainted(const PolicyContext& context, std::string_view path, bool walks) {
    if (path.find("://") != std::string_view::npos) return false;
    auto arrived = resolve_like_kernel(context.session_dir, path);
    if (!arrived) return false;
    std::error_code ec;
    fs::path session = fs::canonical(context.session_dir, ec);
    auto below = path_below(*arrived, ec ? context.session_dir : session);
    if (!below) return false;
    if (below->empty()) return !walks;
    if (*below->begin() != ".pellora") return true;
    return path_below(*below, fs::path(".pellora") / "agents" / context.agent_id / "out").has_value();
}

// While tainted, every file a command opens must be readable as above;
// addresses and lists of further files can't be checked.
Verdict judge_reads(const PolicyContext& context, bool tainted, const ParsedCommand& parsed) {
    if (!tainted) return Verdict::Runs;
    if (parsed.reads_lists || parsed.follows_links) return Verdict::OutsideWhileTainted;
    for (const auto& path : parsed.reads)
        if (!readable_while_tainted(context, path, parsed.walks)) return Verdict::OutsideWhileTainted;
    return Verdict::Runs;
}

// grep's "-d recurse" walks as -r does (any value but the other two actions
// counts, abbreviations included); rg always walks, and into hidden folders
// such as .pellora when asked to or when an ignore file there lets it. A walk
// without file names searches the working folder.
void note_walk(std::string_view command, ParsedCommand& parsed) {
    bool pattern_given = false;
    for (const auto& [name, value] : parsed.values) {
        if (command == "grep" && (name == "d" || name == "directories") && value != "read" && value != "skip")
            parsed.walks = true;
        if (name == "e" || name == "regexp" || name == "f" || name == "file") pattern_given = true;
    }
    if (command == "rg") parsed.walks = true;
    std::size_t files = parsed.operands.size() - (pattern_given || parsed.operands.empty() ? 0 : 1);
    if (parsed.walks && files == 0) parsed.reads.emplace_back(".");
}

bool pellora_allowed(Words words) {
    if (words.size() >= 2 && words[1] == "visibility") return visibility_args_allowed(words.subspan(2));
    constexpr std::array<std::string_view, 4> two = {"help", "schema", "--help", "session"};
    if (words.size() == 2) return std::find(two.begin(), two.end(), words[1]) != two.end();
    return words.size() == 3 && (words[1] == "schema" || words[1] == "session") && words[2] == "--json";
}

// find's own syntax: leading options, starting points, then an expression
// of primaries, each known by what it takes.
enum class Primary { Flag, Value, PathValue, ListFile, FollowsLinks };

std::optional<Primary> find_primary(std::string_view word) {
    constexpr std::array<std::string_view, 33> flags = {
        "-depth", "-d",      "-empty", "-executable", "-false", "-true",  "-readable", "-writable", "-nouser",
        "-nogroup", "-xdev", "-mount", "-noleaf", "-ignore_readdir_race", "-noignore_readdir_race", "-daystart",
        "-warn",  "-nowarn", "-print", "-print0", "-ls", "-prune", "-quit", "-not", "-a", "-and", "-o", "-or", "!",
        ",",      "(",       ")",      "-help"};
    constexpr std::array<std::string_view, 31> values = {
        "-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename", "-regex", "-iregex", "-lname", "-ilname",
        "-type", "-xtype", "-size", "-mtime", "-mmin",      "-atime",      "-amin",  "-ctime", "-cmin",  "-used",
        "-perm", "-user",  "-group", "-uid",  "-gid",       "-links",      "-inum",  "-maxdepth", "-mindepth",
        "-regextype", "-printf"};
    auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), word) != list.end(); };
    if (in(flags) || word == "--help" || word == "-version" || word == "--version") return Primary::Flag;
    if (in(values) || word == "-fstype" || word == "-context") return Primary::Value;
    if (word == "-newer" || word == "-anewer" || word == "-cnewer" || word == "-samefile") return Primary::PathValue;
    // -newerXY: a date when Y is "t", else a reference file.
    if (word.size() == 8 && word.starts_with("-newer")) return word.back() == 't' ? Primary::Value : Primary::PathValue;
    if (word == "-files0-from") return Primary::ListFile;
    if (word == "-follow") return Primary::FollowsLinks;
    return std::nullopt;
}

bool find_expression_start(std::string_view word) {
    return word.starts_with('-') || word == "(" || word == ")" || word == "!" || word == ",";
}

Verdict judge_find(const PolicyContext& context, bool tainted, const ShellSegment& segment) {
    const auto& words = segment.words;
    auto pattern = [&](std::size_t i) { return segment.patterns[i]; };
    ParsedCommand parsed;
    std::size_t i = 1;
    for (; i < words.size(); ++i) {
        std::string_view word = words[i];
        if (word == "-H" || word == "-P" || (word.starts_with("-O") && word.size() > 2)) continue;
        if (word == "-L") {
            parsed.follows_links = true;
            continue;
        }
        if (word == "-D" && i + 1 < words.size()) {
            ++i;
            continue;
        }
        break;
    }
    for (; i < words.size() && !find_expression_start(words[i]); ++i) {
        // A pattern may turn into a starting point named like a primary.
        if (pattern(i) && pattern_may_become_option(words[i])) return Verdict::NotAllowed;
        parsed.reads.push_back(words[i]);
    }
    for (; i < words.size(); ++i) {
        if (pattern(i)) return Verdict::NotAllowed;
        auto primary = find_primary(words[i]);
        if (!primary) return Verdict::NotAllowed;
        if (*primary == Primary::FollowsLinks) parsed.follows_links = true;
        if (*primary == Primary::Flag || *primary == Primary::FollowsLinks) continue;
        if (++i >= words.size() || pattern(i)) return Verdict::NotAllowed;
        if (*primary == Primary::PathValue) parsed.reads.push_back(words[i]);
        if (*primary == Primary::ListFile) parsed.reads_lists = true;
    }
    return judge_reads(context, tainted, parsed);
}

// git: the leading -C folders and --no-pager, then a reading sub-command
// with its own row of options, in a repository whose own files can't make
// it run a program.
Verdict judge_git(const PolicyContext& context, bool tainted, const ShellSegment& segment) {
    const auto& words = segment.words;
    ParsedCommand folders;
    fs::path folder = context.session_dir;
    std::size_t i = 1;
    while (i < words.size()) {
        if (words[i] == "-C") {
            if (i + 1 >= words.size() || segment.patterns[i + 1]) return Verdict::NotAllowed;
            folders.reads.push_back(words[i + 1]);
            folder = resolve_like_kernel(folder, words[i + 1]).value_or(folder / words[i + 1]);
            i += 2;
        } else if (words[i] == "--no-pager" || words[i] == "-P" || words[i] == "--no-optional-locks") {
            ++i;
        } else {
            break;
        }
    }
    if (i >= words.size()) return Verdict::NotAllowed;
    const CommandOptions* row = command_options("git " + words[i]);
    if (!row) return Verdict::NotAllowed;
    ParsedCommand parsed = parse_command_words(*row, Words(words).subspan(i + 1), patterns_from(segment, i + 1));
    if (parsed.refused) return Verdict::NotAllowed;
    // "%G" in a format asks git to check signatures, which runs a program.
    for (const auto& [name, value] : parsed.values)
        if ((name == "format" || name == "pretty") && value.find("%G") != std::string::npos) return Verdict::NotAllowed;
    auto git_dir = find_git_dir(folder);
    if (git_dir && repository_may_run_programs(*git_dir)) return Verdict::NotAllowed;

    if (!tainted) return Verdict::Runs;
    if (judge_reads(context, tainted, folders) != Verdict::Runs) return Verdict::OutsideWhileTainted;
    if (git_dir && !command_path_inside(context.session_dir, git_dir->string())) return Verdict::OutsideWhileTainted;
    // A linked work tree's history lies in the common folder its repository
    // folder names.
    if (git_dir)
        if (auto common = git_common_dir(*git_dir); common && !command_path_inside(context.session_dir, common->string()))
            return Verdict::OutsideWhileTainted;
    return judge_reads(context, tainted, parsed);
}

// jq's filter can read modules and data files by name.
bool jq_filter_reads_files(const ParsedCommand& parsed) {
    return std::any_of(parsed.operands.begin(), parsed.operands.end(), [](const std::string& operand) {
        return operand.find("import") != std::string::npos || operand.find("include") != std::string::npos;
    });
}

// jq's env and $ENV hand the filter the environment, which is outside the
// session as much as a file is (the agent's shell settings, a token the
// person exported). Any identifier spelt so counts, a field's name too.
bool jq_filter_reads_environment(const ParsedCommand& parsed) {
    auto is_name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    return std::any_of(parsed.operands.begin(), parsed.operands.end(), [&](const std::string& operand) {
        for (std::size_t i = 0; i < operand.size();) {
            if (!is_name_char(operand[i])) {
                ++i;
                continue;
            }
            std::size_t start = i;
            while (i < operand.size() && is_name_char(operand[i])) ++i;
            std::string_view name(operand.data() + start, i - start);
            if (name == "env" || name == "ENV") return true;
        }
        return false;
    });
}

// ffprobe opens addresses and protocol names ("concat:", "subfile,") as
// readily as files.
bool names_protocol(const ParsedCommand& parsed) {
    return std::any_of(parsed.operands.begin(), parsed.operands.end(),
                       [](const std::string& operand) { return operand.find(':') != std::string::npos; });
}

// GNU date opens the time-zone file a date string names (TZ="…"), by any
// path.
bool date_names_zone_file(const ParsedCommand& parsed) {
    return std::any_of(parsed.values.begin(), parsed.values.end(), [](const auto& option) {
        return (option.first == "d" || option.first == "date") && option.second.find("TZ=") != std::string::npos;
    });
}

// The verdict on the command's own words.
Verdict judge_words(const PolicyContext& context, bool tainted, const ShellSegment& segment) {
    const auto& words = segment.words;
    std::string_view first = words.front();
    // A pattern may reach outside through a link the check never sees.
    if (tainted && any_pattern(segment)) {
        bool known = first == "echo" || first == "pellora" || first == "git" || first == "find" ||
                     command_options(first) != nullptr;
        return known ? Verdict::OutsideWhileTainted : Verdict::NotAllowed;
    }
    if (first == "echo") return Verdict::Runs;  // bash's own echo prints any word
    if (first == "pellora") return pellora_allowed(words) && !any_pattern(segment) ? Verdict::Runs : Verdict::NotAllowed;
    if (first == "git") return judge_git(context, tainted, segment);
    if (first == "find") return judge_find(context, tainted, segment);
    const CommandOptions* row = command_options(first);
    if (!row) return Verdict::NotAllowed;
    ParsedCommand parsed = parse_command_words(*row, Words(words).subspan(1), patterns_from(segment, 1));
    if (parsed.refused) return Verdict::NotAllowed;
    if (first == "ffprobe") {
        if (names_protocol(parsed)) return Verdict::NotAllowed;
        // Playlists and concat lists inside a file name further files.
        if (tainted) return Verdict::OutsideWhileTainted;
    }
    if (first == "jq" && tainted && (jq_filter_reads_files(parsed) || jq_filter_reads_environment(parsed)))
        return Verdict::OutsideWhileTainted;
    if (first == "date" && tainted && date_names_zone_file(parsed)) return Verdict::OutsideWhileTainted;
    if (first == "grep" || first == "rg") note_walk(first, parsed);
    return judge_reads(context, tainted, parsed);
}

}  // namespace

AllowlistVerdict judge_allowlisted(const PolicyContext& context, bool tainted, const ShellSegment& segment) {
    Verdict verdict = judge_words(context, tainted, segment);
    // Bash opens a "<" file for whatever command it is, reading or not.
    if (verdict == Verdict::Runs && tainted)
        for (const auto& input : segment.inputs)
            if (!readable_while_tainted(context, input, false)) return Verdict::OutsideWhileTainted;
    return verdict;
}

}  // namespace pellora::sessions
