#pragma once

#include <expected>
#include <string>
#include <vector>

namespace pellora::skills {

struct ZipEntry {
    std::string name;
    std::string bytes;
};

// A zip archive built in memory, entries in the given order, each deflated
// at level 6 with Unix mode 0644 and the date 1980-01-01 00:00:00, so that
// two archives of the same files differ in nothing else; no folder entries.
[[nodiscard]] std::expected<std::string, std::string> write_zip(const std::vector<ZipEntry>& entries);

}  // namespace pellora::skills
