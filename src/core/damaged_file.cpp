/*
 * Picks an unused name beside a damaged file, then either writes bytes already read under it or
 * renames the file to it. The name is chosen before anything is written or moved, so a failed
 * choice leaves the file as it was.
 */
#include "core/damaged_file.hpp"

#include <cstdint>
#include <string>

#include "core/clock.hpp"

namespace fs = std::filesystem;

namespace pellora::core {

namespace {

fs::path kept_name(const fs::path& file, std::uint64_t ms) {
    fs::path copy = file;
    copy += ".invalid-" + std::to_string(ms);
    return copy;
}

// The kept name at this millisecond or the first later one nothing holds.
IoResult<fs::path> free_kept_name(const fs::path& file) {
    std::uint64_t ms = now_millis();
    for (int tries = 0; tries < 1000; ++tries, ++ms) {
        fs::path copy = kept_name(file, ms);
        std::error_code error;
        // symlink_status looks at the name itself, so even a link pointing nowhere counts as
        // taken; following it would report the name free.
        if (!fs::exists(fs::symlink_status(copy, error))) return copy;
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

IoResult<fs::path> keep_damaged_bytes(const fs::path& file, std::string_view bytes) {
    auto copy = free_kept_name(file);
    if (!copy) return copy;
    if (auto written = write_file_atomic(*copy, bytes); !written) return std::unexpected(written.error());
    return copy;
}

IoResult<fs::path> set_damaged_file_aside(const fs::path& file) {
    auto aside = free_kept_name(file);
    if (!aside) return aside;
    std::error_code error;
    fs::rename(file, *aside, error);
    if (error) return std::unexpected(error);
    return aside;
}

}  // namespace pellora::core
