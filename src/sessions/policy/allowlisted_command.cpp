#include "sessions/policy/allowlisted_command.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <array>

#include "sessions/policy/allowlist.hpp"
#include "core/git_discovery.hpp"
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
// .pellora too, unless the command leaves it out.
enum class Readable { Yes, Outside, AppRecords };

std::optional<fs::path> below_session(const PolicyContext& context, std::string_view path) {
    auto arrived = resolve_like_kernel(context.session_dir, path);
    if (!arrived) return std::nullopt;
    std::error_code ec;
    fs::path session = fs::canonical(context.session_dir, ec);
    return path_below(*arrived, ec ? context.session_dir : session);
}

bool in_app_records(const PolicyContext& context, const fs::path& below, bool writes) {
    if (below.empty() || *below.begin() != ".pellora") return false;
    return writes || !path_below(below, fs::path(".pellora") / "agents" / context.agent_id / "out").has_value();
}

Readable readable_while_tainted(const PolicyContext& context, std::string_view path, bool walks,
                                bool walk_skips_app_records = false) {
    if (path.find("://") != std::string_view::npos) return Readable::Outside;
    auto below = below_session(context, path);
    if (!below) return Readable::Outside;
    if (below->empty()) return !walks || walk_skips_app_records ? Readable::Yes : Readable::AppRecords;
    return in_app_records(context, *below, false) ? Readable::AppRecords : Readable::Yes;
}

// While tainted, every file a command opens must be readable as above;
// addresses and lists of further files can't be checked.
Verdict judge_reads(const PolicyContext& context, bool tainted, const ParsedCommand& parsed,
                    bool walk_skips_app_records = false) {
    if (!tainted) return Verdict::Runs;
    if (parsed.reads_lists || parsed.follows_links) return Verdict::OutsideWhileTainted;
    Verdict verdict = Verdict::Runs;
    for (const auto& path : parsed.reads) {
        switch (readable_while_tainted(context, path, parsed.walks, walk_skips_app_records)) {
            case Readable::Yes: break;
            case Readable::Outside: return Verdict::OutsideWhileTainted;
            case Readable::AppRecords: verdict = Verdict::AppRecordsWhileTainted; break;
        }
    }
    return verdict;
}

// A glob as rg or grep matches it against a folder's name (a leading "*"
// matches a leading "."); patterns with a "/" or rg's "**" and "{…}" are
// taken to match anything.
bool glob_may_match_name(std::string_view glob, std::string_view name, bool fold_case) {
    if (glob.find_first_of("/{\\") != std::string_view::npos || glob.find("**") != std::string_view::npos) return true;
    return ::fnmatch(std::string(glob).c_str(), std::string(name).c_str(), fold_case ? FNM_CASEFOLD : 0) == 0;
}

// An ignore file in the session folder that names exceptions ("!…") could
// let rg into .pellora, hidden as it is; so could the excludes of the
// repository the session lies in. (Those above the session folder are the
// person's own.)
bool ignore_file_lets_in(const PolicyContext& context) {
    std::vector<fs::path> files;
    for (const char* name : {".ignore", ".rgignore", ".gitignore"}) files.push_back(context.session_dir / name);
    // A linked work tree's excludes live in its common folder.
    if (auto git_dir = core::find_git_dir(context.session_dir)) {
        files.push_back(*git_dir / "info" / "exclude");
        if (auto common = core::git_common_dir(*git_dir)) files.push_back(*common / "info" / "exclude");
    }
    for (const auto& file : files) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(file, ec))) continue;
        auto text = core::read_repository_file(file, 1024 * 1024);
        if (!text) return true;
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t end = text->find('\n', start);
            if (end == std::string::npos) end = text->size();
            std::string_view line = std::string_view(*text).substr(start, end - start);
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            if (line.starts_with('!')) return true;
            start = end + 1;
        }
    }
    return false;
}

// A walk from the session folder that never enters .pellora: rg, which
// leaves hidden folders out unless told otherwise (--hidden, -uu) or let
// in by a glob or an ignore file's exception; grep told to skip it.
bool walk_skips_app_records(const PolicyContext& context, std::string_view command, const ParsedCommand& parsed) {
    if (command == "grep") {
        // GNU grep matches --exclude-dir with fnmatch against each folder's
        // name as it recurses.
        return std::any_of(parsed.values.begin(), parsed.values.end(), [](const auto& option) {
            return option.first == "exclude-dir" && ::fnmatch(option.second.c_str(), ".pellora", 0) == 0;
        });
    }
    if (command != "rg") return false;
    int unrestricted = 0;
    bool ignore_files = true;
    for (const auto& flag : parsed.flags) {
        if (flag == "hidden") return false;
        if (flag == "u" || flag == "unrestricted") ++unrestricted;
        if (flag == "no-ignore") ignore_files = false;
    }
    if (unrestricted >= 2) return false;
    if (unrestricted == 1) ignore_files = false;
    for (const auto& [name, value] : parsed.values) {
        bool glob = name == "g" || name == "glob", iglob = name == "iglob";
        if ((glob || iglob) && !value.starts_with('!') && glob_may_match_name(value, ".pellora", iglob)) return false;
    }
    return !ignore_files || !ignore_file_lets_in(context);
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

// "%G…" in a format asks git to check signatures, which runs a program;
// "+", "-" or a space between "%" and the letter only changes the line
// breaks around what it prints.
bool format_checks_signatures(std::string_view format) {
    for (std::size_t at = format.find('%'); at != std::string_view::npos; at = format.find('%', at + 1)) {
        std::size_t letter = at + 1;
        if (letter < format.size() && (format[letter] == '+' || format[letter] == '-' || format[letter] == ' ')) ++letter;
        if (letter < format.size() && format[letter] == 'G') return true;
    }
    return false;
}

// A submodule shown as a log or a diff ("--submodule", "--submodule=log" or
// "=diff") is opened, or diffed by another git run in it, wherever history
// names one, whatever the index holds.
bool shows_submodules(const ParsedCommand& parsed) {
    if (std::find(parsed.flags.begin(), parsed.flags.end(), "submodule") != parsed.flags.end()) return true;
    return std::any_of(parsed.values.begin(), parsed.values.end(), [](const auto& option) {
        return option.first == "submodule" && option.second != "short";
    });
}

// git: the leading -C folders and --no-pager, then a reading sub-command
// with its own row of options, in a repository whose own files can't make
// it run a program; in a partial clone only where it runs confined.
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
    if (parsed.refused || shows_submodules(parsed)) return Verdict::NotAllowed;
    for (const auto& [name, value] : parsed.values)
        if ((name == "format" || name == "pretty") && format_checks_signatures(value)) return Verdict::NotAllowed;
    auto place = core::find_git_repository(folder);
    GitRepositoryReading repository = place ? read_git_repository(*place) : GitRepositoryReading{};
    if (repository.may_run_programs) return Verdict::RepositoryMayRunPrograms;
    Verdict harmless = repository.fetches_lazily ? Verdict::RunsConfinedMayFetch : Verdict::Runs;

    if (!tainted) return harmless;
    if (Verdict folders_read = judge_reads(context, tainted, folders); folders_read != Verdict::Runs) return folders_read;
    // The history and files git reads: a linked work tree's common folder,
    // a work tree named elsewhere, the repositories of submodules.
    for (const auto& read : repository.folders)
        if (!command_path_inside(context.session_dir, read.string())) return Verdict::OutsideWhileTainted;
    Verdict reads = judge_reads(context, tainted, parsed);
    return reads == Verdict::Runs ? harmless : reads;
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

// A leading pattern of the segment matches a name in the session folder
// (where commands run) that begins with "-", so bash would hand the command
// an option.
bool pattern_matches_option_named_file(const PolicyContext& context, const ShellSegment& segment) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(context.session_dir, ec), end; !ec && it != end; it.increment(ec))
        if (std::string name = it->path().filename().string(); name.starts_with('-')) names.push_back(std::move(name));
    if (ec) return true;
    for (std::size_t i = 1; i < segment.words.size(); ++i) {
        if (!segment.patterns[i] || !pattern_may_become_option(segment.words[i])) continue;
        std::string first = segment.words[i].substr(0, segment.words[i].find('/'));
        for (const auto& name : names)
            if (::fnmatch(first.c_str(), name.c_str(), FNM_PERIOD) == 0) return true;
    }
    return false;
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
    // Tainted, patterns were judged above; clean, one that may turn into an
    // option is harmless where the command runs confined.
    ParsedCommand parsed = parse_command_words(*row, Words(words).subspan(1), patterns_from(segment, 1), !tainted);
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
    bool skips_app_records = tainted && parsed.walks && walk_skips_app_records(context, first, parsed);
    Verdict verdict = judge_reads(context, tainted, parsed, skips_app_records);
    if (verdict != Verdict::Runs || !parsed.leading_pattern) return verdict;
    return pattern_matches_option_named_file(context, segment) ? Verdict::OptionNamedFile : Verdict::RunsConfined;
}

}  // namespace

bool reads_only_its_input(const ShellSegment& segment) {
    constexpr std::array<std::string_view, 15> filters = {"cat", "head", "tail", "wc",       "grep",    "sort",
                                                          "uniq", "cut", "tr",   "jq",       "printf",  "basename",
                                                          "dirname", "shasum", "sha256sum"};
    const auto& words = segment.words;
    if (words.empty() || segment.writes_file || segment.unsure || !segment.inputs.empty() || any_pattern(segment))
        return false;
    if (words.front() == "echo") return true;
    if (std::find(filters.begin(), filters.end(), words.front()) == filters.end()) return false;
    const CommandOptions* row = command_options(words.front());
    if (!row) return false;
    ParsedCommand parsed = parse_command_words(*row, Words(words).subspan(1), patterns_from(segment, 1));
    if (parsed.refused || parsed.reads_lists || parsed.follows_links || parsed.walks) return false;
    std::size_t files = parsed.reads.size();
    if (words.front() == "grep") {
        bool pattern_given = std::any_of(parsed.values.begin(), parsed.values.end(), [](const auto& option) {
            return option.first == "e" || option.first == "regexp" || option.first == "f" || option.first == "file";
        });
        if (!pattern_given && !parsed.operands.empty()) --files;  // the first operand is the pattern
        if (std::any_of(parsed.values.begin(), parsed.values.end(),
                        [](const auto& option) { return option.first == "d" || option.first == "directories"; }))
            return false;
    }
    // jq's first operand is its filter, which can read modules and data
    // files, and the environment.
    if (words.front() == "jq" && !parsed.operands.empty()) --files;
    if (words.front() == "jq")
        for (const auto& operand : parsed.operands)
            for (std::string_view word : {"import", "include", "env", "ENV", "input_filename"})
                if (operand.find(word) != std::string::npos) return false;
    return files == 0;
}

bool leads_into_app_records(const PolicyContext& context, std::string_view path, bool writes) {
    auto below = below_session(context, path);
    return below && in_app_records(context, *below, writes);
}

AllowlistVerdict judge_allowlisted(const PolicyContext& context, bool tainted, const ShellSegment& segment) {
    Verdict verdict = judge_words(context, tainted, segment);
    // Bash opens a "<" file for whatever command it is, reading or not.
    if (verdict == Verdict::Runs && tainted)
        for (const auto& input : segment.inputs)
            switch (readable_while_tainted(context, input, false)) {
                case Readable::Yes: break;
                case Readable::Outside: return Verdict::OutsideWhileTainted;
                case Readable::AppRecords: return Verdict::AppRecordsWhileTainted;
            }
    return verdict;
}

}  // namespace pellora::sessions
