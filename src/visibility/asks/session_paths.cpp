/*
 * Turns paths given by an agent into places inside the session folder, and makes folders, writes,
 * tests and reads files there. resolve_visibility_path comes first and yields a canonical path;
 * the other functions take such a path, turn it back into one relative to the session folder, and
 * open it from that folder downwards. Working from the relative path means a link put in after
 * resolving isn't followed. Both sides of each comparison use the canonical session folder, since
 * a folder reached through a link would otherwise not match.
 */
#include "visibility/asks/session_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/text.hpp"
#include "platform/open_beneath.hpp"
#include "sessions/session_paths.hpp"
#include "visibility/proposal_files.hpp"
#include "visibility/site_writes.hpp"
#include "visibility/visibility_config.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

// Falls back to the path as given when it can't be made canonical, for example because it doesn't
// exist, so callers need no error branch.
fs::path canonical_or_given(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// The file's place relative to the session folder, as SiteFolder takes it:
// "" for the folder itself.
std::optional<std::string> relative_inside(const fs::path& session_folder, const fs::path& path) {
    auto below = sessions::path_below(path, canonical_or_given(session_folder));
    if (!below) return std::nullopt;
    return below->generic_string();
}

}  // namespace

// The session's own reading of an agent's path, with the visibility
// commands' stricter rules on top: no "..", and nothing of .pellora.
std::optional<fs::path> resolve_visibility_path(const fs::path& session_folder, std::string_view text) {
    std::string given = trim_white(text);
    // An empty text is refused here instead of being taken as the session folder itself.
    if (given.empty()) return std::nullopt;
    for (std::string_view part : sessions::split_path_parts(given))
        if (part == "..") return std::nullopt;
    sessions::ResolvedPath path = sessions::resolve_session_path(session_folder, given);
    if (!path.inside) return std::nullopt;
    // Compared after resolving, so a link inside the session folder that leads into .pellora is
    // refused as well as the plain spelling.
    if (sessions::path_below(path.resolved, canonical_or_given(session_folder) / ".pellora")) return std::nullopt;
    return path.resolved;
}

// Succeeds at once for the session folder itself. Otherwise "/." is added so that the last folder
// also counts as being on the way: for "a/b" the path passed is "a/b/.", and both a and b are
// made.
std::expected<void, std::string> make_folder_beneath(const fs::path& session_folder, const fs::path& folder) {
    auto relative = relative_inside(session_folder, folder);
    if (!relative) return std::unexpected(std::string("it isn\u2019t inside the session folder"));
    if (relative->empty()) return {};
    auto base = SiteFolder::open(canonical_or_given(session_folder));
    if (!base) return std::unexpected(base.error());
    // make_parents makes the folders on the way to a file.
    auto made = base->make_parents(*relative + "/.");
    if (!made) return std::unexpected(made.error());
    return {};
}

std::expected<void, std::string> write_file_beneath(const fs::path& session_folder, const fs::path& file,
                                                    std::string_view bytes) {
    auto relative = relative_inside(session_folder, file);
    // An empty relative path is the session folder itself, which can't be replaced by a file.
    if (!relative || relative->empty()) return std::unexpected(std::string("it isn\u2019t inside the session folder"));
    auto base = SiteFolder::open(canonical_or_given(session_folder));
    if (!base) return std::unexpected(base.error());
    return base->write_replacing(*relative, bytes);
}

bool is_regular_beneath(const fs::path& session_folder, const fs::path& file) {
    auto relative = relative_inside(session_folder, file);
    if (!relative || relative->empty()) return false;
    auto base = platform::open_folder_no_follow(canonical_or_given(session_folder));
    if (!base) return false;
    // O_PATH gives a descriptor that fstat accepts without opening the file for reading, so no
    // read permission on it is needed and a FIFO can't block the call.
    auto fd = platform::open_beneath(*base, *relative, O_PATH);
    ::close(*base);
    if (!fd) return false;
    struct stat info {};
    bool regular = ::fstat(*fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(*fd);
    return regular;
}

// The checks run from cheap to costly and each needs the one before: place, kind, size, UTF-8,
// then JSON.
std::expected<json, sessions::ToolResult> read_json_input(const fs::path& session_folder, const fs::path& file,
                                                          std::string_view label) {
    auto usage = [](std::string message) { return std::unexpected(sessions::tool_error("usage", message, 400)); };
    auto relative = relative_inside(session_folder, file);
    if (!relative || relative->empty()) return usage(fmt::format("{} isn\u2019t inside this session\u2019s folder", label));
    auto base = platform::open_folder_no_follow(canonical_or_given(session_folder));
    if (!base) return usage(base.error().message());
    auto read = read_beneath(*base, *relative, json_input_cap);
    ::close(*base);
    if (!read) return usage(read.error().message());
    if (read->kind != BeneathFile::Kind::Regular) return usage(fmt::format("{} isn\u2019t a regular file", label));
    // A file of exactly json_input_cap bytes passes; one byte more is refused before its text is
    // looked at.
    if (read->size > json_input_cap) return usage(fmt::format("{} is too large", label));
    if (!core::is_valid_utf8(read->bytes))
        return usage(std::make_error_code(std::errc::illegal_byte_sequence).message());
    auto value = core::parse_bounded_json(read->bytes);
    if (!value) return usage(fmt::format("{} is not valid JSON: {}", label, value.error().reason));
    return std::move(*value);
}

}  // namespace pellora::visibility
