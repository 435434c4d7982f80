/*
 * Decides which strings may serve as tokens, ids and path segments, by length in bytes and an
 * allowed set of ASCII characters. The length-checked tests turn down empty text themselves,
 * because std::all_of alone would accept it. check_channel_ids applies two of them to a list and
 * gives back either the list without repeats or one error.
 */
#include "channels/channel_rules.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace pellora::channels {
namespace {

bool printable_without_space(char c) { return c >= '!' && c <= '~'; }

}  // namespace

bool is_channel_token(std::string_view text) {
    return !text.empty() && text.size() <= 8192 && std::all_of(text.begin(), text.end(), printable_without_space);
}

bool is_channel_id(std::string_view text) {
    return !text.empty() && text.size() <= 200 &&
           std::all_of(text.begin(), text.end(), [](char c) { return printable_without_space(c) && c != '|'; });
}

bool never_for_agents(std::string_view provider) { return provider == "tiktok" || provider == "youtube"; }

bool is_path_segment(std::string_view text) {
    if (text.empty() || text.size() > 200 || text == "." || text == "..") return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    });
}

core::CommandResult<std::vector<std::string>> check_channel_ids(const std::vector<std::string>& ids, std::size_t max,
                                                                std::string_view kind) {
    // Repeats don't count against the maximum: the same id asked twice is one id.
    std::vector<std::string> kept;
    // The views point into ids, which outlives the set, so finding repeats copies no string.
    std::set<std::string_view> seen;
    for (const auto& id : ids)
        if (seen.insert(id).second) kept.push_back(id);
    // With max 2, the ids a, b, a pass as a, b, while a, b, c fail.
    if (kept.size() > max)
        return std::unexpected(
            core::command_error("channels_invalid_request", fmt::format("At most {} {} in one call.", max, kind)));
    // One bad id fails the whole call; none is skipped.
    for (const auto& id : kept)
        if (!is_path_segment(id) || !is_channel_id(id))
            return std::unexpected(core::command_error("channels_invalid_request", fmt::format("Not a {} id.", kind)));
    return kept;
}

}  // namespace pellora::channels
