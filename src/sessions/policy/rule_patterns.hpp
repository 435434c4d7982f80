#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pellora::sessions {

struct PolicyContext;
struct ResolvedPath;

enum class FileAccess { Read, Write, Edit };

// "Read", "Write" or "Edit".
[[nodiscard]] std::string_view access_name(FileAccess access);

// A shell rule's command text (words joined by single spaces); a prefix rule
// also matches that text followed by a space and anything.
struct ShellMatcher {
    std::string text;
    bool prefix = false;
};

struct FileMatcher {
    FileAccess access = FileAccess::Read;
    std::string glob;
};

struct CompiledRule {
    std::string id;
    std::string effect;  // "allow", "deny" or "ask"
    std::string pattern;
    std::variant<ShellMatcher, FileMatcher> matcher;
};

// A rule pattern such as "Shell(git push:*)" or "Edit(work/**)"; nothing for
// a pattern that can't be read or an effect other than allow, deny or ask.
[[nodiscard]] std::optional<CompiledRule> compile_rule(std::string_view pattern, std::string_view effect,
                                                       std::string_view id);

// The words of a text split at white space.
[[nodiscard]] std::vector<std::string> split_command_words(std::string_view text);

// Words joined by single spaces, as rules and segments write them.
[[nodiscard]] std::string join_words(std::span<const std::string> words);

[[nodiscard]] bool shell_rule_matches(const ShellMatcher& rule, std::string_view segment_text);

// Whether a file rule covers a call: Edit rules also cover writes; the glob is
// tried on the path's display text and on its absolute path.
[[nodiscard]] bool file_rule_matches(const FileMatcher& rule, FileAccess access, const ResolvedPath& path);

// "/"-separated glob: "**" is any number of components, "*" any bytes within
// one, "?" one byte. Runs in time proportional to pattern size × path size,
// whatever the number of "**".
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view path);

// 0 anywhere else; 1 the project's shared folder; 2 another project's folder;
// 3 the personal agent folder or this project's folder outside shared.
[[nodiscard]] int path_class(const PolicyContext& context, std::string_view absolute_path);

}  // namespace pellora::sessions
