/*
 * Expands one shell pattern with glob and returns the matching names unsorted, or an empty list
 * when glob fails or matches nothing. A relative pattern is first joined to the context's folder,
 * so its matches come back with that folder in front.
 */
#include "sessions/policy/pattern_expansion.hpp"

#include <glob.h>

#include <algorithm>
#include <ranges>

#include "sessions/policy/policy_types.hpp"
#include "sessions/session_paths.hpp"

namespace pellora::sessions {

std::vector<std::string> pattern_matches(const PolicyContext& context, std::string_view pattern) {
    std::string full;
    if (!pattern.starts_with('/')) {
        for (char c : context.folder().string()) {
            // The folder is meant literally: /w/a[1] goes in as /w/a\[1], otherwise [1] would
            // match the character 1.
            if (c == '*' || c == '?' || c == '[' || c == '\\') full += '\\';
            full += c;
        }
        full += '/';
    }
    full += pattern;
    const auto wanted = split_path_parts(full);
    std::vector<std::string> matches;
    glob_t found{};
    if (::glob(full.c_str(), GLOB_NOSORT, nullptr, &found) == 0)
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            std::string_view match = found.gl_pathv[i];
            auto got = split_path_parts(match);
            // For ".*" glob can also give "." and "..", which are dropped; a ".." written in the
            // pattern itself equals its part and stays.
            bool dots = got.size() == wanted.size() && std::ranges::any_of(std::views::iota(0u, got.size()), [&](std::size_t at) {
                return (got[at] == "." || got[at] == "..") && got[at] != wanted[at];
            });
            if (!dots) matches.emplace_back(match);
        }
    ::globfree(&found);
    return matches;
}

}  // namespace pellora::sessions
