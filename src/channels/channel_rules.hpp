#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.hpp"

namespace pellora::channels {

// 1 to 8,192 bytes of printable ASCII without space.
[[nodiscard]] bool is_channel_token(std::string_view text);
// 1 to 200 bytes of printable ASCII without space and without "|", the
// separator of channel store keys.
[[nodiscard]] bool is_channel_id(std::string_view text);
// 1 to 200 letters, digits, "-", ".", "_" or "~", and neither "." nor "..".
[[nodiscard]] bool is_path_segment(std::string_view text);

// TikTok and YouTube posts are the person's alone: they choose each post's
// settings and give consent in the app, so no agent sends to them and their
// tokens never reach one.
[[nodiscard]] bool never_for_agents(std::string_view provider);

// At most `max` distinct ids, each a path segment and a channel id; repeats
// dropped, first appearances kept in order. `kind` is "connection" or "destination".
[[nodiscard]] core::CommandResult<std::vector<std::string>> check_channel_ids(const std::vector<std::string>& ids,
                                                                              std::size_t max, std::string_view kind);

}  // namespace pellora::channels
