#include "sessions/policy/allowlist.hpp"

#include <algorithm>
#include <array>

#include "sessions/panel/view_files.hpp"
#include "sessions/policy/policy_types.hpp"

namespace pellora::sessions {
namespace {

using Words = std::span<const std::string>;

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 27> allowlisted_commands = {
    "ls",   "cat", "head", "tail", "wc",  "pwd",  "echo",    "printf",   "rg",       "grep", "which", "file", "stat", "du",
    "df",   "date", "uniq", "cut",  "tr",  "diff", "tree",    "jq",       "ffprobe",  "basename", "dirname", "shasum",
    "sha256sum"};

constexpr std::array<std::string_view, 14> subcommand_tools = {"git", "npm",     "pnpm",    "yarn", "bun",
                                                               "cargo", "docker", "gh",      "gcloud", "pellora",
                                                               "brew",  "pip",    "uv",      "npx"};

// Commands that name no file, so they can't read one outside the session.
constexpr std::array<std::string_view, 7> no_file_commands = {"echo",  "printf", "date",   "pwd",
                                                              "which", "basename", "dirname"};

constexpr std::array<std::string_view, 6> visibility_path_options = {"--out",     "--audit",   "--findings",
                                                                     "--questions", "--answers", "--next-steps"};

bool starts_with_any(std::string_view word, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return word.starts_with(p); });
}

bool any_word(Words words, auto&& test) { return std::any_of(words.begin(), words.end(), test); }

bool git_allowed(Words words) {
    std::size_t i = 1;
    while (i < words.size()) {
        if (words[i] == "-C")
            i += 2;
        else if (words[i] == "--no-pager")
            ++i;
        else
            break;
    }
    if (i >= words.size()) return false;
    std::string_view sub = words[i];
    Words rest = words.subspan(i);
    constexpr std::array<std::string_view, 6> readers = {"status", "diff", "log", "show", "rev-parse", "ls-files"};
    if (one_of(sub, readers)) return !any_word(rest, [](const std::string& w) { return w.starts_with("--output"); });
    constexpr std::array<std::string_view, 8> branch_listing = {"-a",     "-r",    "-v",        "-vv",
                                                                "--list", "--all", "--remotes", "--show-current"};
    if (sub == "branch")
        return std::all_of(rest.begin() + 1, rest.end(), [&](const std::string& w) { return one_of(w, branch_listing); });
    return false;
}

bool has_output_option(Words words) {
    return any_word(words, [](const std::string& w) { return w == "-o" || w.starts_with("--output"); });
}

std::size_t count_positional_words(Words words) {
    return std::count_if(words.begin(), words.end(), [](const std::string& w) { return w.empty() || w[0] != '-'; });
}

bool sort_allowed(Words args) {
    return !any_word(args, [](const std::string& w) {
        if (w == "-o" || starts_with_any(w, {"--output", "--compress-program"})) return true;
        return w.starts_with('-') && !w.starts_with("--") && w.find('o') != std::string::npos;
    });
}

bool pellora_allowed(Words words) {
    if (words.size() >= 2 && words[1] == "visibility") return visibility_args_allowed(words.subspan(2));
    constexpr std::array<std::string_view, 4> two = {"help", "schema", "--help", "session"};
    if (words.size() == 2) return one_of(words[1], two);
    return words.size() == 3 && (words[1] == "schema" || words[1] == "session") && words[2] == "--json";
}

// Whether the first word's own table lets the segment run.
bool allowlisted(Words words) {
    std::string_view first = words[0];
    Words args = words.subspan(1);
    if (first == "rg") return !any_word(args, [](const std::string& w) { return w == "--pre" || w.starts_with("--pre="); });
    if (first == "git") return git_allowed(words);
    if (first == "find") {
        constexpr std::array<std::string_view, 9> acting = {"-exec", "-execdir", "-delete", "-ok",     "-okdir",
                                                            "-fls",  "-fprint",  "-fprint0", "-fprintf"};
        return !any_word(args, [&](const std::string& w) { return one_of(w, acting); });
    }
    if (first == "sort") return sort_allowed(args);
    if (first == "tree") return !has_output_option(args);
    if (first == "uniq") return count_positional_words(args) < 2;
    if (first == "realpath") return true;
    if (first == "pellora") return pellora_allowed(words);
    // ffprobe reads URLs as readily as local media.
    if (first == "ffprobe") return !any_word(args, [](const std::string& w) { return w.find("://") != std::string::npos; });
    return one_of(first, allowlisted_commands);
}

bool outside_session(const PolicyContext& context, std::string_view path) {
    return !resolve_session_path(context.session_dir, path).inside;
}

// A word the shell expands or that resolves outside the session may name
// any file on the computer.
bool may_name_outside(const PolicyContext& context, std::string_view word) {
    for (std::string_view needle : {"://", "$", "~", "{"})
        if (word.find(needle) != std::string_view::npos) return true;
    return outside_session(context, word);
}

bool names_outside_while_tainted(const PolicyContext& context, Words words) {
    if (one_of(words[0], no_file_commands)) return false;
    for (std::string_view word : words.subspan(1)) {
        if (may_name_outside(context, word)) return true;
        if (auto eq = word.find('='); eq != std::string_view::npos && may_name_outside(context, word.substr(eq + 1)))
            return true;
    }
    return false;
}

bool visibility_paths_outside(const PolicyContext& context, Words words) {
    bool propose = words.size() > 2 && words[2] == "propose";
    for (std::size_t i = 3; i < words.size(); ++i) {
        std::string_view word = words[i];
        if (propose && !word.starts_with('-') && outside_session(context, word)) return true;
        for (std::string_view option : visibility_path_options) {
            if (word == option && i + 1 < words.size() && outside_session(context, words[i + 1])) return true;
            if (word.size() > option.size() && word.starts_with(option) && word[option.size()] == '=' &&
                outside_session(context, word.substr(option.size() + 1)))
                return true;
        }
    }
    return false;
}

}  // namespace

bool is_visibility_web_command(Words words) {
    return words.size() >= 3 && words[0] == "pellora" && words[1] == "visibility" &&
           (words[2] == "ask" || words[2] == "check");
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

ApprovalNeed segment_approval_need(const PolicyContext& context, bool nested, bool tainted,
                                   std::span<const CompiledRule> allow_rules, const ShellSegment& segment) {
    const auto& words = segment.words;
    if (nested) return ApprovalNeed::Needed;
    if (tainted && is_visibility_web_command(words) && words[2] != "ask") return ApprovalNeed::Needed;
    if (words.size() >= 2 && words[0] == "pellora" && words[1] == "visibility" && visibility_paths_outside(context, words))
        return ApprovalNeed::Needed;
    if (segment.writes_file) return ApprovalNeed::Needed;
    if (!words.empty() && allowlisted(words)) {
        if (tainted && names_outside_while_tainted(context, words)) return ApprovalNeed::OutsideWhileTainted;
        return ApprovalNeed::None;
    }
    for (const auto& rule : allow_rules)
        if (auto* shell = std::get_if<ShellMatcher>(&rule.matcher); shell && shell_rule_matches(*shell, segment.text))
            return ApprovalNeed::None;
    return ApprovalNeed::Needed;
}

bool segment_needs_approval(const PolicyContext& context, bool nested, bool tainted,
                            std::span<const CompiledRule> allow_rules, const ShellSegment& segment) {
    return segment_approval_need(context, nested, tainted, allow_rules, segment) != ApprovalNeed::None;
}

std::optional<std::string> suggest_shell_rule(Words words) {
    if (words.empty()) return std::nullopt;
    const std::string& first = words[0];
    if (first.find_first_of("=/") != std::string::npos) return std::nullopt;
    std::string base = first;
    if (words.size() > 1 && one_of(first, subcommand_tools) && (words[1].empty() || words[1][0] != '-'))
        base += " " + words[1];
    return "Shell(" + base + ":*)";
}

}  // namespace pellora::sessions
