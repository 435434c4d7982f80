#include "visibility/damaged_file.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/damaged_file.hpp"
#include "core/files.hpp"

namespace fs = std::filesystem;

namespace pellora::visibility {

std::expected<void, std::string> keep_damaged_copy(const fs::path& file,
                                                   const std::function<bool(std::string_view)>& readable,
                                                   std::string_view holds) {
    auto bytes = core::read_file_bytes(file, core::Links::Refuse, core::max_json_bytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return {};
        return std::unexpected(bytes.error().message());
    }
    if (readable(*bytes)) return {};
    auto copy = core::keep_damaged_bytes(file, *bytes);
    if (!copy) return std::unexpected(copy.error().message());
    std::fputs(fmt::format("pellora: {} wasn't {}; kept it as {} before writing a new one\n", file.string(), holds,
                           copy->filename().string())
                   .c_str(),
               stderr);
    return {};
}

}  // namespace pellora::visibility
