// Rule patterns as they come from policy.json, and path globs: the first line
// is the pattern, the rest the path.
#include <cstdint>
#include <string_view>

#include "sessions/policy/rule_patterns.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto newline = text.find('\n');
    std::string_view pattern = text.substr(0, newline);
    std::string_view path = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

    for (std::string_view effect : {"allow", "deny", "ask"}) {
        auto rule = pellora::sessions::compile_rule(pattern, effect, "r00000000");
        if (!rule) continue;
        if (auto* shell = std::get_if<pellora::sessions::ShellMatcher>(&rule->matcher)) {
            if (shell->text.empty()) __builtin_trap();
            if (!pellora::sessions::shell_rule_matches(*shell, shell->text)) __builtin_trap();
            (void)pellora::sessions::shell_rule_matches(*shell, path);
        } else {
            (void)pellora::sessions::glob_match(std::get<pellora::sessions::FileMatcher>(rule->matcher).glob, path);
        }
    }
    bool matched = pellora::sessions::glob_match(pattern, path);
    // Without wildcards a pattern is a path, and matches itself.
    if (pattern.find_first_of("*?") == std::string_view::npos && !pellora::sessions::glob_match(pattern, pattern))
        __builtin_trap();
    (void)matched;
    return 0;
}
