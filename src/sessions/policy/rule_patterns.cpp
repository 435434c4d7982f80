/*
 * Turns written permission rules into matchers and tests shell commands and file paths against
 * them. compile_rule reads a pattern into a command text or a glob, which shell_rule_matches or
 * file_rule_matches then applies. A rule's command text goes through split_command_words and
 * join_words, so it matches only segments spaced in the same way. glob_match works on text alone,
 * one path component at a time. path_class stands apart from the rules: it sorts a path by the app
 * data folder it lies in, resolving that folder when its written form doesn't match.
 */
#include "sessions/policy/rule_patterns.hpp"

#include <algorithm>

#include "core/files.hpp"
#include "sessions/session_paths.hpp"
#include "sessions/policy/policy_types.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string join_words(std::span<const std::string> words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string_view access_name(FileAccess access) {
    switch (access) {
        case FileAccess::Read: return "Read";
        case FileAccess::Write: return "Write";
        case FileAccess::Edit: break;
    }
    return "Edit";
}

std::vector<std::string> split_command_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::optional<CompiledRule> compile_rule(std::string_view pattern_text, std::string_view effect, std::string_view id) {
    if (effect != "allow" && effect != "deny" && effect != "ask") return std::nullopt;
    std::string_view pattern = trim(pattern_text);
    auto open = pattern.find('(');
    if (!pattern.ends_with(')') || open == std::string_view::npos) return std::nullopt;
    std::string_view tool = pattern.substr(0, open);
    // The argument runs from the first "(" to the final ")", so it may hold parentheses itself. As
    // the last character is ")", the "(" stands before it and the length can't wrap: "Read(a)" has
    // size 7 and open 4, which leaves 1.
    std::string_view argument = trim(pattern.substr(open + 1, pattern.size() - open - 2));
    if (tool.empty() || argument.empty()) return std::nullopt;

    CompiledRule rule{std::string(id), std::string(effect), std::string(pattern_text), ShellMatcher{}};
    if (tool == "Bash" || tool == "Shell") {
        ShellMatcher shell;
        // "git push:*" becomes the prefix "git push". A bare ":*" leaves no text and is refused.
        if (argument.size() > 1 && argument.ends_with(":*")) {
            shell.prefix = true;
            argument = trim(argument.substr(0, argument.size() - 2));
            if (argument.empty()) return std::nullopt;
        }
        shell.text = join_words(split_command_words(argument));
        rule.matcher = std::move(shell);
    } else if (tool == "Read" || tool == "Write" || tool == "Edit") {
        FileAccess access = tool == "Read" ? FileAccess::Read : tool == "Write" ? FileAccess::Write : FileAccess::Edit;
        rule.matcher = FileMatcher{access, std::string(argument)};
    } else {
        return std::nullopt;
    }
    return rule;
}

bool shell_rule_matches(const ShellMatcher& rule, std::string_view segment) {
    if (segment == rule.text) return true;
    // The space required after the text keeps "git push" from matching "git pushx"; the size test
    // makes that index valid.
    return rule.prefix && segment.size() > rule.text.size() && segment.starts_with(rule.text) &&
           segment[rule.text.size()] == ' ';
}

bool file_rule_matches(const FileMatcher& rule, FileAccess access, const ResolvedPath& path) {
    // This goes one way only: a Write rule doesn't cover an edit.
    bool applies = rule.access == access || (rule.access == FileAccess::Edit && access == FileAccess::Write);
    if (!applies) return false;
    return glob_match(rule.glob, path.display) || glob_match(rule.glob, path.normalized.string());
}

namespace {

std::vector<std::string_view> components(std::string_view text) {
    std::vector<std::string_view> parts;
    for (auto part : split_path_parts(text))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// "*" and "?" within one component, by the usual two-pointer walk that goes
// back only to the last "*": at most pattern × text steps.
bool glob_match_segment(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // A "*" in the pattern isn't taken literally even against a "*" in the text, so the next
        // branch gets to record it.
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more byte and matching restarts after it:
            // "*ab" on "aab" fails at the second a, then succeeds with the star holding the first.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
    if (pattern.starts_with('/') != path.starts_with('/')) return false;
    auto pat = components(pattern);
    auto parts = components(path);
    // matches[j]: pattern components from i on match path components from j
    // on; filled from the last pattern component back, one row at a time.
    std::vector<char> next(parts.size() + 1, 0), row(parts.size() + 1, 0);
    // With no pattern component left, only an empty rest of the path matches.
    next[parts.size()] = 1;
    for (std::size_t i = pat.size(); i-- > 0;) {
        if (pat[i] == "**") {
            row[parts.size()] = next[parts.size()];
            for (std::size_t j = parts.size(); j-- > 0;) row[j] = next[j] || row[j + 1];
        } else {
            // A plain component can't match when no path component is left. The row is reused
            // after each swap, so this old value must be overwritten.
            row[parts.size()] = 0;
            for (std::size_t j = 0; j < parts.size(); ++j) row[j] = next[j + 1] && glob_match_segment(pat[i], parts[j]);
        }
        std::swap(row, next);
    }
    return next[0] != 0;
}

namespace {

std::string normalize_path_text(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

bool within_text(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    if (path == folder) return true;
    // "/data/agent" holds "/data/agent/x" but not "/data/agents". The folder "/" is tested apart
    // because it already ends in the separator.
    return path.size() > folder.size() && path.starts_with(folder) && (folder == "/" || path[folder.size()] == '/');
}

// Within the folder as written, or as it resolves (links and all).
bool path_within(const PolicyContext& context, std::string_view path, const fs::path& folder) {
    std::string written = normalize_path_text(folder.string());
    if (within_text(path, written)) return true;
    std::string resolved = normalize_path_text(resolve_session_path(context.session_dir, written).resolved.string());
    return within_text(path, resolved);
}

}  // namespace

int path_class(const PolicyContext& context, std::string_view absolute_path) {
    if (!context.app_data_dir) return 0;
    std::string path = normalize_path_text(std::string(absolute_path));
    const fs::path& data = *context.app_data_dir;
    auto project = core::project_dir(data, context.project_id);
    // The order decides where folders overlap: shared lies inside the project's folder and must
    // come first to give 1, and this project's folder must come before "projects" so that a path
    // in both gives 3, not 2.
    if (project && path_within(context, path, *project / "shared")) return 1;
    if (path_within(context, path, data / "agent")) return 3;
    if (project && path_within(context, path, *project)) return 3;
    if (path_within(context, path, data / "projects")) return 2;
    return 0;
}

}  // namespace pellora::sessions
