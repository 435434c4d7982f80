#pragma once

#include <cstdint>

namespace pellora::core {

// Wall-clock milliseconds since 1970 (0 for a clock set before 1970): the
// unit every native JSON file stores its times in.
[[nodiscard]] std::uint64_t now_millis();

}  // namespace pellora::core
