#include "sessions/policy/allowlist.hpp"

#include <algorithm>
#include <array>

#include "sessions/policy/allowlisted_command.hpp"
#include "sessions/session_paths.hpp"
#include "sessions/policy/own_project.hpp"
#include "sessions/policy/program_options.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/terminal_paths.hpp"
#include "sessions/policy/writing_options.hpp"
#include "sessions/policy/wrapper_words.hpp"

namespace pellora::sessions {
namespace {

using Words = std::span<const std::string>;

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 14> subcommand_tools = {"git", "npm",     "pnpm",    "yarn", "bun",
                                                               "cargo", "docker", "gh",      "gcloud", "pellora",
                                                               "brew",  "pip",    "uv",      "npx"};

constexpr std::array<std::string_view, 6> visibility_path_options = {"--out",     "--audit",   "--findings",
                                                                     "--questions", "--answers", "--next-steps"};

bool outside_session(const PolicyContext& context, std::string_view path) {
    return !command_path_inside(context.session_dir, path);
}

// Whether `check` holds for a path argument of `pellora visibility …` (the
// words from the first), told whether the command writes there (--out).
template <typename Check>
bool any_visibility_path(Words words, Check&& check) {
    bool propose = words.size() > 2 && words[2] == "propose";
    for (std::size_t i = 3; i < words.size(); ++i) {
        std::string_view word = words[i];
        if (propose && !word.starts_with('-') && check(word, false)) return true;
        for (std::string_view option : visibility_path_options) {
            bool writes = option == "--out";
            if (word == option && i + 1 < words.size() && check(words[i + 1], writes)) return true;
            if (word.size() > option.size() && word.starts_with(option) && word[option.size()] == '=' &&
                check(word.substr(option.size() + 1), writes))
                return true;
        }
    }
    return false;
}

bool is_visibility_command(Words words) { return words.size() >= 2 && words[0] == "pellora" && words[1] == "visibility"; }

bool visibility_paths_outside(const PolicyContext& context, Words words) {
    return any_visibility_path(words, [&](std::string_view path, bool) { return outside_session(context, path); });
}

// The in-session command reads and writes the files it is named as the file
// tools do: writing the app's records in .pellora always asks, reading them
// asks while the conversation is tainted (it would upload them, or print
// them back).
bool visibility_paths_in_app_records(const PolicyContext& context, Words words, bool reads_count) {
    return any_visibility_path(words, [&](std::string_view path, bool writes) {
        return (writes || reads_count) && leads_into_app_records(context, path, writes);
    });
}

}  // namespace

bool is_visibility_web_command(Words words) {
    return words.size() >= 3 && words[0] == "pellora" && words[1] == "visibility" &&
           (words[2] == "ask" || words[2] == "check");
}

namespace {

// The in-session command reads its options anywhere and its sub-command from
// the words that aren't options; a word after an option may be that option's
// value, so both readings of it are followed.
bool in_session_web_read(Words words) {
    if (words.empty() || std::filesystem::path(words.front()).filename() != "pellora") return false;
    bool at_start = true, after_visibility = false;  // where the words read so far may have led
    bool after_option = false;
    for (std::string_view word : words.subspan(1)) {
        if (word.starts_with('-') && word != "-") {
            after_option = word.find('=') == std::string_view::npos;
            continue;
        }
        if (after_visibility && (word == "ask" || word == "check")) return true;
        bool reaches_visibility = at_start && word == "visibility";
        if (!after_option) at_start = after_visibility = false;
        after_visibility = after_visibility || reaches_visibility;
        after_option = false;
        if (!at_start && !after_visibility) return false;
    }
    return false;
}

}  // namespace

bool runs_visibility_web_read(Words words) {
    for (const auto& text : wrapped_texts(words))
        if (in_session_web_read(split_command_words(text))) return true;
    return false;
}

bool safe_relative_path(std::string_view text) {
    if (text.empty() || text.starts_with('/') || text.starts_with('~')) return false;
    if (text.find_first_of("\\$`") != std::string_view::npos) return false;
    for (auto part : split_path_parts(text))
        if (part == "..") return false;
    return true;
}

namespace {

struct VisibilityCommand {
    std::size_t sub_words;                               // 1, or 2 for questions/snapshots
    std::vector<std::string_view> options;               // accepted, besides --json and --help
    std::size_t positional;                              // how many positional words may follow
    std::optional<std::vector<std::string_view>> kinds;  // allowed --kind values, when limited
};

std::optional<VisibilityCommand> visibility_command(Words words) {
    std::string_view sub = words[0];
    std::string_view second = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    if (sub == "context") return VisibilityCommand{1, {}, 0, {}};
    if (sub == "propose") return VisibilityCommand{1, {}, 1, {}};
    if (sub == "ask") return VisibilityCommand{1, {"--questions", "--out"}, 0, {}};
    if (sub == "check") return VisibilityCommand{1, {"--url", "--out"}, 0, {}};
    if (sub == "save") {
        bool answers = false;
        for (std::size_t i = 0; i < words.size(); ++i)
            if (words[i] == "--kind=ai_answers" || (words[i] == "--kind" && i + 1 < words.size() && words[i + 1] == "ai_answers"))
                answers = true;
        if (answers) return VisibilityCommand{1, {"--project", "--kind", "--answers", "--next-steps"}, 0, {{"ai_answers"}}};
        return VisibilityCommand{1, {"--project", "--kind", "--audit", "--findings", "--mutation-id"}, 0, {{"site_audit"}}};
    }
    if (sub == "questions" && second == "get") return VisibilityCommand{2, {"--project", "--out"}, 0, {}};
    if (sub == "snapshots" && second == "get")
        return VisibilityCommand{2, {"--project", "--kind"}, 1, {{"site_audit", "ai_answers"}}};
    if (sub == "snapshots" && second == "list")
        return VisibilityCommand{2, {"--project", "--kind", "--limit", "--cursor"}, 0, {{"site_audit", "ai_answers"}}};
    return std::nullopt;
}

}  // namespace

bool visibility_args_allowed(Words words) {
    if (words.empty()) return true;
    if (words.size() == 1 && words[0] == "--help") return true;
    auto command = visibility_command(words);
    if (!command) return false;
    std::size_t positional = 0;
    for (std::size_t i = command->sub_words; i < words.size(); ++i) {
        std::string_view word = words[i];
        if (word == "--json" || word == "--help") continue;
        if (!word.starts_with('-')) {
            if (++positional > command->positional) return false;
            if (words[0] == "propose" && !safe_relative_path(word)) return false;
            continue;
        }
        std::string_view name = word, value;
        if (auto eq = word.find('='); eq != std::string_view::npos) {
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
        } else {
            if (i + 1 >= words.size()) return false;
            value = words[++i];
        }
        if (std::find(command->options.begin(), command->options.end(), name) == command->options.end()) return false;
        if (one_of(name, visibility_path_options) && !safe_relative_path(value)) return false;
        if (name == "--kind" && command->kinds &&
            std::find(command->kinds->begin(), command->kinds->end(), value) == command->kinds->end())
            return false;
    }
    return true;
}

namespace {

// What neither the allowlist nor a rule can let through, and why.
std::optional<ApprovalNeed> always_needs_approval(const PolicyContext& context, bool nested, bool tainted,
                                                  const ShellSegment& segment) {
    const auto& words = segment.words;
    if (nested) return ApprovalNeed::Nested;
    if (tainted && is_visibility_web_command(words) && words[2] != "ask") return ApprovalNeed::WebCheckWhileTainted;
    if (is_visibility_command(words)) {
        if (visibility_paths_in_app_records(context, words, false)) return ApprovalNeed::WritesAppRecords;
        if (visibility_paths_outside(context, words)) return ApprovalNeed::PathLeadsOutside;
    }
    // Before writing: "> /dev/tcp/…" writes to a connection, not a file.
    if (segment.network_path) return ApprovalNeed::OpensNetwork;
    if (segment.writes_file || names_file_it_writes(words)) return ApprovalNeed::WritesFile;
    // What bash would run can't be read from these words, so neither the
    // allowlist nor a rule can vouch for it.
    if (segment.unsure) return ApprovalNeed::Expands;
    return std::nullopt;
}

// Words that take nothing of their own before the command they run: a rule
// offered for `time ls` is written with them and lets `ls` through.
constexpr std::array<std::string_view, 7> plain_wrappers = {"time", "nohup", "command", "builtin", "exec", "!", "nice"};

// Where the command a rule would be written for stands, past plain wrappers.
std::size_t past_plain_wrappers(Words words) {
    std::size_t at = 0;
    while (at < words.size() && one_of(words[at], plain_wrappers)) ++at;
    return at;
}

// The command a rule for these words would be written for is one the
// allowlist judges.
bool runs_allowlisted_program(Words words) {
    std::size_t at = past_plain_wrappers(words);
    return at < words.size() && allowlisted_program(words[at]);
}

// The words from the command a rule for the segment would be written for.
Words from_program(Words words) { return words.subspan(std::min(past_plain_wrappers(words), words.size())); }

// A person's rule lets the segment through. Never where a pattern would hand
// the command a file named like an option (its meaning would change with
// the files). Never one for a command of the allowlist that would run
// another program through its words, that names a terminal or console,
// whose pattern leads to one, or that opens files the line doesn't name,
// which may be one: the rule was given for what the command does with
// files, and opened, a terminal hands over what the person types in another
// tab. And a rule for git as a whole doesn't reach a sub-command beyond
// git's own (an alias, git-lfs, difftool): only one that names it does.
bool rule_allows(const PolicyContext& context, std::span<const CompiledRule> allow_rules, const ShellSegment& segment) {
    const std::size_t program = std::min(past_plain_wrappers(segment.words), segment.words.size());
    std::optional<std::size_t> beyond_git = git_subcommand_beyond_git(from_program(segment.words));
    bool matched = std::any_of(allow_rules.begin(), allow_rules.end(), [&](const CompiledRule& rule) {
        auto* shell = std::get_if<ShellMatcher>(&rule.matcher);
        if (!shell || !shell_rule_matches(*shell, segment.text)) return false;
        return !beyond_git || split_command_words(shell->text).size() > program + *beyond_git;
    });
    if (!matched || pattern_matches_option_named_file(context, segment)) return false;
    if (!runs_allowlisted_program(segment.words)) return true;
    return !program_the_command_would_run(segment) && !segment_names_terminal(context, segment) &&
           !segment_patterns_reach_terminal(context, segment) && !opens_files_the_line_does_not_name(segment, program);
}

}  // namespace

ApprovalNeed segment_approval_need(const PolicyContext& context, bool nested, bool tainted,
                                   std::span<const CompiledRule> allow_rules, const ShellSegment& segment) {
    if (auto need = always_needs_approval(context, nested, tainted, segment)) return *need;
    // Neither a rule nor the allowlist lets a command of the allowlist run
    // another program.
    if (program_the_command_would_run(segment)) return ApprovalNeed::RunsProgram;
    // A rule of the person's may still let it open one, as it lets the
    // command run unconfined.
    ApprovalNeed otherwise = ApprovalNeed::Needed;
    if (!lists_names_only(segment) && segment_names_terminal(context, segment)) {
        otherwise = ApprovalNeed::NamesTerminal;
    } else if (tainted && !segment.words.empty() && segment.words[0] == "pellora" &&
               names_other_project(context, segment.words)) {
        return ApprovalNeed::OtherProjectWhileTainted;
    } else if (tainted && acts_on_content_by_id(segment.words)) {
        return ApprovalNeed::ContentByIdWhileTainted;
    } else if (tainted && is_visibility_command(segment.words) &&
               visibility_paths_in_app_records(context, segment.words, true)) {
        return ApprovalNeed::AppRecordsWhileTainted;
    } else if (!segment.words.empty()) {
        switch (judge_allowlisted(context, tainted, segment)) {
            case AllowlistVerdict::Runs: return ApprovalNeed::None;
            case AllowlistVerdict::RunsConfined:
                if (rule_allows(context, allow_rules, segment)) return ApprovalNeed::None;
                return ApprovalNeed::NoneIfConfined;
            case AllowlistVerdict::RunsConfinedMayFetch:
                if (rule_allows(context, allow_rules, segment)) return ApprovalNeed::None;
                return ApprovalNeed::NoneIfConfinedMayFetch;
            case AllowlistVerdict::OutsideWhileTainted: return ApprovalNeed::OutsideWhileTainted;
            case AllowlistVerdict::AppRecordsWhileTainted: return ApprovalNeed::AppRecordsWhileTainted;
            case AllowlistVerdict::LinkedWhileTainted: return ApprovalNeed::LinkedWhileTainted;
            case AllowlistVerdict::UncheckedWalkWhileTainted: return ApprovalNeed::UncheckedWalkWhileTainted;
            // No rule lets a file's name become an option either.
            case AllowlistVerdict::OptionNamedFile: return ApprovalNeed::OptionNamedFile;
            case AllowlistVerdict::RepositoryMayRunPrograms: otherwise = ApprovalNeed::RepositoryMayRunPrograms; break;
            case AllowlistVerdict::RepositoryUnclear: otherwise = ApprovalNeed::RepositoryUnclear; break;
            case AllowlistVerdict::Expands: otherwise = ApprovalNeed::Expands; break;
            case AllowlistVerdict::NamesTerminal: otherwise = ApprovalNeed::NamesTerminal; break;
            case AllowlistVerdict::NotAllowed: break;
        }
    }
    return rule_allows(context, allow_rules, segment) ? ApprovalNeed::None : otherwise;
}

std::optional<std::string> program_the_command_would_run(const ShellSegment& segment) {
    if (!runs_allowlisted_program(segment.words)) return std::nullopt;
    return program_run_by_words(from_program(segment.words));
}

bool segment_allowed_by_rules(const PolicyContext& context, bool nested, bool tainted,
                              std::span<const CompiledRule> allow_rules, const ShellSegment& segment) {
    return !always_needs_approval(context, nested, tainted, segment) && rule_allows(context, allow_rules, segment);
}

ApprovalNeed segment_need_where_it_starts(const PolicyContext& context, const SegmentFolders& where, bool nested,
                                          bool tainted, std::span<const CompiledRule> allow_rules,
                                          const ShellSegment& segment) {
    // Where the line went can't be known, so neither can where a path the
    // command names leads: a rule for a command of the allowlist, which may
    // not open a terminal, doesn't let it through there.
    if (where.unknown && !changes_folder_only(segment))
        return segment_allowed_by_rules(context, nested, tainted, allow_rules, segment) &&
                       !runs_allowlisted_program(segment.words)
                   ? ApprovalNeed::None
                   : ApprovalNeed::AfterUnknownFolder;
    ApprovalNeed found = ApprovalNeed::None;
    for (const auto& folder : where.folders) {
        PolicyContext at = context;
        if (folder != context.session_dir) at.working_dir = folder;
        ApprovalNeed need = segment_approval_need(at, nested, tainted, allow_rules, segment);
        if (need == ApprovalNeed::None) continue;
        if (!runs_if_confined(need)) return need;
        found = need;
    }
    return found;
}

bool runs_if_confined(ApprovalNeed need) {
    return need == ApprovalNeed::NoneIfConfined || need == ApprovalNeed::NoneIfConfinedMayFetch;
}

bool segment_needs_approval(const PolicyContext& context, bool nested, bool tainted,
                            std::span<const CompiledRule> allow_rules, const ShellSegment& segment) {
    ApprovalNeed need = segment_approval_need(context, nested, tainted, allow_rules, segment);
    return need != ApprovalNeed::None && !runs_if_confined(need);
}

std::optional<std::string> suggest_shell_rule(Words words) {
    // Wrappers that take nothing of their own keep the wrapped command's
    // rule, written with them; any other wrapper could run anything under a
    // rule of its own, so none is offered.
    std::size_t at = past_plain_wrappers(words);
    if (at == words.size()) return std::nullopt;
    const std::string& first = words[at];
    if (first.find_first_of("=/") != std::string::npos || first.starts_with('-') || is_wrapper_word(first))
        return std::nullopt;
    std::string base;
    for (std::size_t i = 0; i <= at; ++i) base += (i ? " " : "") + words[i];
    // A tool's sub-command is part of its rule; before options (git -C x
    // status, npm -v) or with none the rule is the tool's, every sub-command
    // of it, as the card that offers it says.
    if (one_of(first, subcommand_tools) && at + 1 < words.size() && !words[at + 1].starts_with('-'))
        base += " " + words[at + 1];
    return "Shell(" + base + ":*)";
}

}  // namespace pellora::sessions
