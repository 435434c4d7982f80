#include "sessions/policy/allowlisted_command.hpp"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/git/git_location.hpp"
#include "sessions/policy/git/git_repository.hpp"
#include "sessions/policy/linked_files.hpp"
#include "sessions/policy/option_parser.hpp"
#include "sessions/policy/pattern_expansion.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/search_walks.hpp"
#include "sessions/policy/terminal_paths.hpp"
#include "sessions/policy/text_tokens.hpp"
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

// It only lists names or looks at entries, opening no file but folders.
bool is_lister(std::string_view program) {
    constexpr std::array<std::string_view, 5> listers = {"ls", "stat", "du", "find", "tree"};
    return std::find(listers.begin(), listers.end(), program) != listers.end();
}

// Besides the names it is given, it opens the files its walk reaches
// through links, or those a file of names lists.
bool opens_unnamed(const ParsedCommand& parsed) { return parsed.follows_links || parsed.reads_lists; }

bool any_pattern(const ShellSegment& segment) {
    return std::find(segment.patterns.begin(), segment.patterns.end(), true) != segment.patterns.end();
}

// Of the allowlist's commands, a reader that opens the files it is named
// (cat, grep, head…): not a lister, which only looks at their entries, nor
// git, which reads a repository.
bool opens_files_it_names(const ShellSegment& segment) {
    return command_options(segment.words.front()) && !lists_names_only(segment);
}

// What a tainted conversation's command may read: the session's own files,
// walked as the kernel walks the path, but not the app's records under
// .pellora (a terminal's scrollback shows whatever the person ran there;
// other agents' conversations), as the file tools don't either, except this
// agent's output folder. A walk down from the session folder itself reaches
// .pellora too, unless the command leaves it out.
// A walk down from the session folder (grep -r, rg --hidden) reaches
// .pellora too: harmless only confined, where the kernel keeps its files shut
// to a tainted command (`WalkAppRecords`).
// A file read by a name the check sees that has other names too
// (`Linked`) could be any file: a hard link placed in the session reads as
// one of its files to the kernel.
enum class Readable { Yes, WalkAppRecords, Linked, AppRecords, Outside };  // from the least to the most

std::optional<fs::path> below_session(const PolicyContext& context, std::string_view path) {
    auto arrived = resolve_like_kernel(context.folder(), path);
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
    if (below->empty()) return !walks || walk_skips_app_records ? Readable::Yes : Readable::WalkAppRecords;
    return in_app_records(context, *below, false) ? Readable::AppRecords : Readable::Yes;
}

// Of the links below `folder` (not followed into), the first leading out of
// the session, else one leading into the app's records. A folder the walk
// may not enter, git run as the same account may not either; any other
// failure (a path too long, too many open folders, a file gone meanwhile)
// leaves links unseen, so the walk counts as leading out.
Readable links_readable_while_tainted(const PolicyContext& context, const fs::path& folder) {
    Readable found = Readable::Yes;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        bool link = it->is_symlink(ec);
        if (ec) break;
        if (!link) continue;
        Readable readable = readable_while_tainted(context, it->path().string(), false);
        if (readable == Readable::Outside) return readable;
        if (readable == Readable::AppRecords) found = readable;
    }
    return ec ? Readable::Outside : found;
}

Verdict verdict_of(Readable readable) {
    switch (readable) {
        case Readable::Yes: break;
        case Readable::Outside: return Verdict::OutsideWhileTainted;
        case Readable::AppRecords: return Verdict::AppRecordsWhileTainted;
        case Readable::Linked: return Verdict::LinkedWhileTainted;
        case Readable::WalkAppRecords: return Verdict::RunsConfined;
    }
    return Verdict::Runs;
}

// A path the command opens, named so the check sees it, leads to a file with
// other names.
bool names_linked_file(const PolicyContext& context, std::string_view path) {
    auto arrived = resolve_like_kernel(context.folder(), path);
    return arrived && has_other_names(*arrived);
}

// A pattern, while tainted, is judged by the folder bash lists to expand it,
// as naming that folder would be, and by each name it matches: one that
// leads out of the session through a link asks as naming it would, for the
// kernel lets every command read the system's folders. What a name leads to
// inside the session (.pellora itself through ".*") the kernel holds, and
// a name made between this check and the run too, so a line with a pattern
// runs only confined (`RunsConfined`).
// For a command that opens the names it is given, a name matched that has
// other names counts as it does named (`opens_named`).
Readable pattern_readable_while_tainted(const PolicyContext& context, std::string_view pattern, bool opens_named) {
    Readable listed = readable_while_tainted(context, pattern_folder(pattern), false);
    if (listed != Readable::Yes) return listed;
    Readable found = Readable::Yes;
    for (const auto& match : pattern_matches(context, pattern)) {
        if (readable_while_tainted(context, match, false) == Readable::Outside) return Readable::Outside;
        if (opens_named && names_linked_file(context, match)) found = Readable::Linked;
    }
    return found;
}

// While tainted, every file a command opens must be readable as above;
// addresses and lists of further files can't be checked. `opens_named`: the
// command reads the files it is named, which then must have no other name.
Verdict judge_reads(const PolicyContext& context, bool tainted, const ParsedCommand& parsed,
                    bool walk_skips_app_records = false, bool opens_named = false) {
    if (!tainted) return Verdict::Runs;
    if (parsed.reads_lists || parsed.follows_links) return Verdict::OutsideWhileTainted;
    // A read that leads outside decides; else one into .pellora; else one of a
    // linked file; else a walk that runs only confined.
    Readable worst = Readable::Yes;
    for (const auto& path : parsed.reads) {
        Readable readable = readable_while_tainted(context, path, parsed.walks, walk_skips_app_records);
        if (readable == Readable::Yes && opens_named && names_linked_file(context, path)) readable = Readable::Linked;
        if (readable == Readable::Outside) return Verdict::OutsideWhileTainted;
        worst = std::max(worst, readable);
    }
    for (const auto& pattern : parsed.pattern_reads) {
        Readable readable = pattern_readable_while_tainted(context, pattern, opens_named);
        if (readable == Readable::Outside) return Verdict::OutsideWhileTainted;
        worst = std::max(worst, readable);
    }
    return verdict_of(worst);
}

// As root, a tainted command runs as nobody in a view of the session where
// root's files are its own: a walk would read a file only root may read
// that a hard link placed there, without naming it. Looked for before the
// walk, within a bound; a session too large to look through asks.
constexpr std::size_t walk_check_limit = 200'000;

Verdict walk_as_root(const fs::path& folder) {
    switch (root_only_links_below(folder, walk_check_limit)) {
        case LinkedWalk::None: return Verdict::Runs;
        case LinkedWalk::RootOnlyLink: return Verdict::LinkedWhileTainted;
        case LinkedWalk::Unchecked: return Verdict::UncheckedWalkWhileTainted;
    }
    return Verdict::UncheckedWalkWhileTainted;
}

Verdict judge_walk_as_root(const PolicyContext& context, bool tainted, const ParsedCommand& parsed) {
    if (!tainted || !parsed.walks || ::geteuid() != 0) return Verdict::Runs;
    for (const auto& path : parsed.reads) {
        auto arrived = resolve_like_kernel(context.folder(), path);
        if (!arrived) continue;
        if (Verdict walked = walk_as_root(*arrived); walked != Verdict::Runs) return walked;
    }
    return Verdict::Runs;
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
    // A pattern, as a starting point or a primary's value, may become several
    // words or ones named like primaries: harmless where the line runs
    // confined, unless a file here is named like one (judged with the other
    // patterns). A primary itself holds no glob character.
    auto read = [&](std::size_t at) { (pattern(at) ? parsed.pattern_reads : parsed.reads).push_back(words[at]); };
    for (; i < words.size() && !find_expression_start(words[i]); ++i) read(i);
    for (; i < words.size(); ++i) {
        auto primary = find_primary(words[i]);
        if (!primary) return Verdict::NotAllowed;
        if (*primary == Primary::FollowsLinks) parsed.follows_links = true;
        if (*primary == Primary::Flag || *primary == Primary::FollowsLinks) continue;
        if (++i >= words.size()) return Verdict::NotAllowed;
        if (*primary == Primary::PathValue) read(i);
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
// Where git starts: the leading -C folders (each read, relative to the
// last) and --no-pager, up to the sub-command at `sub`; none for a -C with
// no folder or a pattern for one.
struct GitStart {
    fs::path folder;
    ParsedCommand folders;
    std::size_t sub = 1;
};

std::optional<GitStart> git_start(const PolicyContext& context, const ShellSegment& segment) {
    const auto& words = segment.words;
    GitStart start{context.folder(), {}, 1};
    std::size_t& i = start.sub;
    while (i < words.size()) {
        if (words[i] == "-C") {
            if (i + 1 >= words.size() || segment.patterns[i + 1]) return std::nullopt;
            start.folders.reads.push_back(words[i + 1]);
            start.folder = resolve_like_kernel(start.folder, words[i + 1]).value_or(start.folder / words[i + 1]);
            i += 2;
        } else if (words[i] == "--no-pager" || words[i] == "-P" || words[i] == "--no-optional-locks") {
            ++i;
        } else {
            break;
        }
    }
    return start;
}

// The repository the line's git uses: found as git finds it from where it
// starts, and asked of git itself.
GitLocation locate_repository(const PolicyContext& context, const GitStart& start) {
    return locate_git_repository(context, start.folder, start.folders.reads);
}

GitRepositoryReading read_repository(const GitLocation& location) {
    return location.place ? read_git_repository(*location.place) : GitRepositoryReading{};
}

Verdict judge_git(const PolicyContext& context, bool tainted, const ShellSegment& segment) {
    const auto& words = segment.words;
    auto start = git_start(context, segment);
    if (!start) return Verdict::NotAllowed;
    const ParsedCommand& folders = start->folders;
    std::size_t i = start->sub;
    if (i >= words.size()) return Verdict::NotAllowed;
    const CommandOptions* row = command_options("git " + words[i]);
    if (!row) return Verdict::NotAllowed;
    ParsedCommand parsed = parse_command_words(*row, Words(words).subspan(i + 1), patterns_from(segment, i + 1));
    if (parsed.refused || shows_submodules(parsed)) return Verdict::NotAllowed;
    for (const auto& [name, value] : parsed.values)
        if ((name == "format" || name == "pretty") && format_checks_signatures(value)) return Verdict::NotAllowed;
    GitLocation location = locate_repository(context, *start);
    if (location.unclear) return Verdict::RepositoryUnclear;
    GitRepositoryReading repository = read_repository(location);
    if (repository.may_run_programs()) return Verdict::RepositoryMayRunPrograms;
    // git reads such files whatever they are: a terminal's, what is typed
    // there (the kernel holds it shut only where the line runs confined).
    for (const auto& file : repository.files_read)
        if (path_names_terminal(context, file.string())) return Verdict::NamesTerminal;
    Verdict harmless = repository.fetches_lazily ? Verdict::RunsConfinedMayFetch : Verdict::Runs;

    if (!tainted) return harmless;
    if (Verdict folders_read = judge_reads(context, tainted, folders); folders_read != Verdict::Runs) return folders_read;
    // The history and files git reads: a linked work tree's common folder,
    // a work tree named elsewhere, the repositories of submodules, objects
    // borrowed from elsewhere, files of patterns and attributes (which the
    // kernel would hold shut, and git would print otherwise than it does
    // where it reads them).
    for (const auto* group : {&repository.folders, &repository.files_read})
        for (const auto& read : *group)
            if (!command_path_inside(context.session_dir, read.string())) return Verdict::OutsideWhileTainted;
    // git opens its state files (HEAD, packed-refs, BISECT_START,
    // rebase-merge/head-name, …) through links and prints what some hold: a
    // tracked folder shaped like a repository can lead them to /etc. As root
    // (read as nobody, root's files its own) one may be a hard link to a file
    // only root may read, a line of which git prints as it refuses it: its
    // folders are looked through as a walk is.
    for (const auto& git_folder : repository.git_folders) {
        if (Verdict linked = verdict_of(links_readable_while_tainted(context, git_folder)); linked != Verdict::Runs)
            return linked;
        if (::geteuid() == 0)
            if (Verdict walked = walk_as_root(git_folder); walked != Verdict::Runs) return walked;
    }
    // A diff (and status -vv) prints what the tracked files hold: as root, read
    // as nobody through the view where root's files are its own, one may be
    // a hard link to a file only root may read. Looked through as a walk is.
    if ((words[i] == "diff" || words[i] == "status") && ::geteuid() == 0 && location.place && location.place->work_tree)
        if (Verdict walked = walk_as_root(*location.place->work_tree); walked != Verdict::Runs) return walked;
    Verdict reads = judge_reads(context, tainted, parsed);
    return reads == Verdict::Runs ? harmless : reads;
}

// What jq's filter (its first operand) reaches besides its input: modules
// and data files by name (import, include, and modulemeta, which reads a
// module from the search path, ~/.jq among it), and the environment (env,
// $ENV), which is outside the session as much as a file is: the agent's
// shell settings, a token the person exported. Any identifier spelt so
// counts, a field's name too.
enum class JqReach { Input, Files, Environment };

JqReach jq_filter_reach(const ParsedCommand& parsed) {
    if (parsed.operands.empty()) return JqReach::Input;
    const std::string& filter = parsed.operands.front();
    for (std::string_view word : {"import", "include", "modulemeta"})
        if (holds_token(filter, word, TokenKind::Identifier)) return JqReach::Files;
    for (std::string_view word : {"env", "ENV"})
        if (holds_token(filter, word, TokenKind::Identifier)) return JqReach::Environment;
    return JqReach::Input;
}

// ffprobe opens addresses and protocol names ("concat:", "subfile,") as
// readily as files.
bool names_protocol(const ParsedCommand& parsed) {
    return std::any_of(parsed.reads.begin(), parsed.reads.end(),
                       [](const std::string& path) { return path.find(':') != std::string::npos; });
}

// GNU date opens the time-zone file a date string names (TZ="…"), by any
// path.
bool date_names_zone_file(const ParsedCommand& parsed) {
    return std::any_of(parsed.values.begin(), parsed.values.end(), [](const auto& option) {
        return (option.first == "d" || option.first == "date") && option.second.find("TZ=") != std::string::npos;
    });
}

bool any_names_terminal(const PolicyContext& context, const ParsedCommand& parsed) {
    auto names = [&](const std::string& path) { return path_names_terminal(context, path); };
    return std::any_of(parsed.reads.begin(), parsed.reads.end(), names);
}

// The verdict on a command with a row of options, its words read by it.
Verdict judge_with_options(const PolicyContext& context, bool tainted, const ShellSegment& segment,
                           const CommandOptions& row) {
    std::string_view first = segment.words.front();
    ParsedCommand parsed = parse_command_words(row, Words(segment.words).subspan(1), patterns_from(segment, 1), true);
    if (parsed.refused) return parsed.refused_by_pattern ? Verdict::Expands : Verdict::NotAllowed;
    if (first == "grep" || first == "rg") read_search_operands(first, parsed);
    // A value attached to a short option (-ft) names its file only here.
    if (!lists_names_only(segment) && any_names_terminal(context, parsed)) return Verdict::NamesTerminal;
    if (first == "ffprobe" && names_protocol(parsed)) return Verdict::NotAllowed;
    // A confined command's environment holds only what programs need (no
    // token, no key), so reading it is harmless there.
    bool reads_environment = false;
    if (first == "jq" && tainted) {
        switch (jq_filter_reach(parsed)) {
            case JqReach::Input: break;
            case JqReach::Files: return Verdict::OutsideWhileTainted;
            case JqReach::Environment: reads_environment = true; break;
        }
    }
    if (first == "date" && tainted && date_names_zone_file(parsed)) return Verdict::OutsideWhileTainted;
    bool skips_app_records = tainted && parsed.walks && walk_skips_app_records(context, first, parsed);
    Verdict verdict = judge_reads(context, tainted, parsed, skips_app_records, opens_files_it_names(segment));
    if (verdict == Verdict::Runs || verdict == Verdict::RunsConfined)
        if (Verdict walked = judge_walk_as_root(context, tainted, parsed); walked != Verdict::Runs) return walked;
    // It waits for its file to grow until the confined line's clock ends it;
    // or, while tainted, ffprobe opens what a playlist or concat list in its
    // file names, which the kernel keeps to the session and the system's
    // folders there.
    if (verdict == Verdict::Runs && (parsed.follows || reads_environment || (tainted && first == "ffprobe")))
        return Verdict::RunsConfined;
    // It opens files the line doesn't name, which only the kernel's fence
    // keeps from terminals: a walk's links (grep -R) or a file of names.
    if (verdict == Verdict::Runs && !lists_names_only(segment) && opens_unnamed(parsed)) return Verdict::RunsConfined;
    return verdict;
}

// The verdict on the command's own words.
Verdict judge_command(const PolicyContext& context, bool tainted, const ShellSegment& segment) {
    const auto& words = segment.words;
    std::string_view first = words.front();
    if (!allowlisted_program(first)) return Verdict::NotAllowed;
    if (first == "echo") return Verdict::Runs;  // bash's own echo prints any word
    if (first == "pellora") {
        if (!pellora_allowed(words)) return Verdict::NotAllowed;
        return any_pattern(segment) ? Verdict::Expands : Verdict::Runs;
    }
    if (first == "git") return judge_git(context, tainted, segment);
    if (first == "find") return judge_find(context, tainted, segment);
    return judge_with_options(context, tainted, segment, *command_options(first));
}

// A pattern: bash replaces it with the names it matches before the command
// runs, and the check never sees them all, so the line runs only confined.
// That is sound: confined, no name can make a command write, connect or run
// a program outside the system's folders, and while tainted the kernel lets
// it read only the system's folders, which every program reads, and the
// session folder without .pellora (a pattern such as ".*/*" reaches
// .pellora, but its files stay shut). A pattern bash would expand by
// listing a folder elsewhere (../*, /home/*/x) or .pellora itself, or that
// matches a link leading out of the session (to /etc, which the kernel
// lets it read), asks while tainted, as naming that folder does, and one
// that could become an option where a file here is named like one asks
// always.
Verdict judge_patterns(const PolicyContext& context, bool tainted, const ShellSegment& segment, Verdict verdict) {
    if (tainted && verdict != Verdict::NotAllowed && verdict != Verdict::Expands &&
        verdict != Verdict::OutsideWhileTainted)
        for (std::size_t i = 1; i < segment.words.size(); ++i) {
            if (!segment.patterns[i]) continue;
            Verdict listed =
                verdict_of(pattern_readable_while_tainted(context, segment.words[i], opens_files_it_names(segment)));
            if (listed == Verdict::OutsideWhileTainted) return listed;
            if ((listed == Verdict::AppRecordsWhileTainted || listed == Verdict::LinkedWhileTainted) &&
                verdict == Verdict::Runs)
                verdict = listed;
        }
    if (verdict != Verdict::Runs && verdict != Verdict::RunsConfined) return verdict;
    return pattern_matches_option_named_file(context, segment) ? Verdict::OptionNamedFile : Verdict::RunsConfined;
}

}  // namespace

bool pattern_matches_option_named_file(const PolicyContext& context, const ShellSegment& segment) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(context.folder(), ec), end; !ec && it != end; it.increment(ec))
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

UnconfinedUse unconfined_use(const ShellSegment& segment) {
    constexpr std::array<std::string_view, 15> filters = {"cat", "head", "tail", "wc",       "grep",    "sort",
                                                          "uniq", "cut", "tr",   "jq",       "printf",  "basename",
                                                          "dirname", "shasum", "sha256sum"};
    const auto& words = segment.words;
    if (words.empty() || segment.writes_file || segment.unsure || segment.known_values || !segment.inputs.empty() ||
        any_pattern(segment))
        return UnconfinedUse::OpensFiles;
    if (words.front() == "echo") return UnconfinedUse::InputOnly;
    const CommandOptions* row = command_options(words.front());
    if (!row || std::find(filters.begin(), filters.end(), words.front()) == filters.end()) return UnconfinedUse::OpensFiles;
    ParsedCommand parsed = parse_command_words(*row, Words(words).subspan(1), patterns_from(segment, 1));
    if (parsed.refused) return UnconfinedUse::OpensFiles;
    if (parsed.follows) return UnconfinedUse::RunsUntilStopped;
    if (words.front() == "grep") read_search_operands("grep", parsed);
    // jq's first operand is its filter.
    bool jq = words.front() == "jq";
    std::size_t files = parsed.reads.size() - (jq && !parsed.operands.empty() ? 1 : 0);
    JqReach reach = jq ? jq_filter_reach(parsed) : JqReach::Input;
    bool input_only = !parsed.reads_lists && !parsed.follows_links && !parsed.walks && files == 0;
    if (input_only && reach == JqReach::Environment) return UnconfinedUse::ReadsEnvironment;
    return input_only && reach == JqReach::Input ? UnconfinedUse::InputOnly : UnconfinedUse::OpensFiles;
}

bool leads_into_app_records(const PolicyContext& context, std::string_view path, bool writes) {
    auto below = below_session(context, path);
    return below && in_app_records(context, *below, writes);
}

std::optional<std::string> repository_program_cause(const PolicyContext& context, const ShellSegment& segment) {
    if (segment.words.empty() || segment.words.front() != "git") return std::nullopt;
    auto start = git_start(context, segment);
    if (!start) return std::nullopt;
    GitLocation location = locate_repository(context, *start);
    return location.unclear ? std::nullopt : read_repository(location).runs_program;
}

std::optional<std::string> repository_unclear_cause(const PolicyContext& context, const ShellSegment& segment) {
    if (segment.words.empty() || segment.words.front() != "git") return std::nullopt;
    auto start = git_start(context, segment);
    return start ? locate_repository(context, *start).unclear : std::nullopt;
}

bool opens_files_the_line_does_not_name(const ShellSegment& segment, std::size_t program) {
    if (program >= segment.words.size() || (segment.inputs.empty() && is_lister(segment.words[program]))) return false;
    const CommandOptions* row = command_options(segment.words[program]);
    if (!row) return false;
    ParsedCommand parsed =
        parse_command_words(*row, Words(segment.words).subspan(program + 1), patterns_from(segment, program + 1), true);
    return !parsed.refused && opens_unnamed(parsed);
}

bool waits_until_stopped(const ShellSegment& segment) {
    const CommandOptions* row = segment.words.empty() ? nullptr : command_options(segment.words.front());
    return row && parse_command_words(*row, Words(segment.words).subspan(1), patterns_from(segment, 1)).follows;
}

bool lists_names_only(const ShellSegment& segment) {
    return !segment.words.empty() && segment.inputs.empty() && is_lister(segment.words.front());
}

bool allowlisted_program(std::string_view word) {
    // A row of git's sub-commands ("git status") is no program's name.
    return word == "echo" || word == "pellora" || word == "git" || word == "find" ||
           (word.find(' ') == std::string_view::npos && command_options(word) != nullptr);
}

AllowlistVerdict judge_allowlisted(const PolicyContext& context, bool tainted, const ShellSegment& segment) {
    Verdict verdict = judge_command(context, tainted, segment);
    // Listing a terminal's folder or looking at a terminal's entry opens no
    // device; confined, nothing the command does could (the kernel keeps
    // terminals and consoles shut to it).
    if (verdict == Verdict::Runs && lists_names_only(segment) && segment_names_terminal(context, segment))
        verdict = Verdict::RunsConfined;
    if (verdict == Verdict::Runs && segment.known_values) verdict = Verdict::RunsConfined;
    if (any_pattern(segment)) verdict = judge_patterns(context, tainted, segment, verdict);
    // Bash opens a "<" file for whatever command it is, reading or not.
    if ((verdict == Verdict::Runs || verdict == Verdict::RunsConfined) && tainted)
        for (const auto& input : segment.inputs) {
            if (Verdict read = verdict_of(readable_while_tainted(context, input, false)); read != Verdict::Runs)
                return read;
            if (names_linked_file(context, input)) return Verdict::LinkedWhileTainted;
        }
    return verdict;
}

}  // namespace pellora::sessions
