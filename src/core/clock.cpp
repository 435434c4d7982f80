/*
 * Turns the system's real-time clock into whole milliseconds, dropping the remainder; setting the
 * clock can move it backwards.
 */
#include "core/clock.hpp"

#include <time.h>

namespace pellora::core {

std::uint64_t now_millis() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

}  // namespace pellora::core
