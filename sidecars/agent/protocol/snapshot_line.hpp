#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/line_io.hpp"

namespace pellora::agent {

// The snapshot event line, its snapshot object already written as
// `before`, `middle` and `after` (any of them may be empty), none of them
// copied: a long conversation's entries are most of the line.
bool write_snapshot_line(LineWriter& out, std::int64_t seq, std::string_view before, std::string_view middle,
                         std::string_view after);

}  // namespace pellora::agent
