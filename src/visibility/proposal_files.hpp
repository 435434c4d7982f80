#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace pellora::visibility {

// One file of a proposal folder, read through a descriptor opened beneath
// the folder without following links.
struct BeneathFile {
    enum class Kind { Regular, Other };
    Kind kind = Kind::Other;
    std::uint64_t size = 0;  // the larger of fstat's size and what was read
    std::string bytes;       // at most cap + 1 bytes
};

// Opens and reads `relative` beneath `dir_fd`: a link anywhere on the way
// gives ELOOP; a file that isn't regular is answered without reading it.
[[nodiscard]] std::expected<BeneathFile, std::error_code> read_beneath(int dir_fd, const std::filesystem::path& relative,
                                                                       std::uint64_t cap);

}  // namespace pellora::visibility
