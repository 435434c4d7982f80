/*
 * Reads a file that a command was given by name, with stricter rules inside the session folder
 * than outside. A path is made absolute against the working directory; if it lies in the session
 * folder it is read beneath an open handle on that folder, otherwise it is opened in the ordinary
 * way. When a session folder is set, a regular file with more than one hard link is refused
 * wherever it lies. Failures stay error codes, and a separate function words the ones that come
 * from these rules.
 */
#include "sessions/panel/named_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sessions/session_paths.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The part of `path` below the session folder, as written (".." kept for the
// kernel to walk beneath it), when the path lies inside it once cleaned up.
std::optional<fs::path> inside_session(const fs::path& path, const fs::path& folder) {
    // The cleaned path only decides whether the file is inside: "views/../../x" cleans to "../x"
    // and is turned away, while "views/../a.png" is returned uncleaned. Cleaning would drop
    // "views" without looking at it, though it could be a symbolic link.
    auto below = path_below(path, folder);
    if (!below) return std::nullopt;
    fs::path cleaned = below->lexically_normal();
    if (!cleaned.empty() && *cleaned.begin() == "..") return std::nullopt;
    return below->empty() ? fs::path(".") : *below;
}

std::expected<platform::BeneathFile, std::error_code> read_as_named(const NamedFilePlace& place, const fs::path& given,
                                                                    std::uint64_t cap) {
    fs::path path = given.is_absolute() ? given : place.cwd / given;
    if (place.session_dir && place.session_dir->is_absolute()) {
        std::error_code ignored;
        // The folder may be named through a symbolic link, so a path can begin with either
        // spelling and both are tried. If resolving fails the result is empty and is skipped
        // below.
        fs::path canonical = fs::canonical(*place.session_dir, ignored);
        for (const fs::path& folder : {*place.session_dir, canonical}) {
            if (folder.empty()) continue;
            auto below = inside_session(path, folder);
            if (!below) continue;
            // The session folder itself is the person's: reached as named.
            int base = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (base < 0) return std::unexpected(last_error());
            auto file = platform::read_beneath(base, *below, cap);
            ::close(base);
            return file;
        }
    }
    // Non-blocking, so that opening a named pipe without a writer doesn't hang the command.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    auto file = platform::read_open_file(fd, cap);
    ::close(fd);
    return file;
}

}  // namespace

NamedFilePlace NamedFilePlace::from(fs::path cwd, const std::map<std::string, std::string>& env) {
    NamedFilePlace place{std::move(cwd), std::nullopt};
    // An empty variable counts as unset, which leaves both the session folder rules and the hard
    // link rule off.
    if (auto found = env.find("PELLORA_SESSION_DIR"); found != env.end() && !found->second.empty())
        place.session_dir = fs::path(found->second);
    return place;
}

std::expected<platform::BeneathFile, std::error_code> read_named_file(const NamedFilePlace& place, const fs::path& given,
                                                                      std::uint64_t cap) {
    auto file = read_as_named(place, given, cap);
    // A second name is one the kernel can't tell from the first: a file
    // from anywhere, linked into the session, would read as the session's.
    if (file && place.session_dir && file->kind == platform::BeneathFile::Kind::Regular && file->links > 1)
        return std::unexpected(std::make_error_code(std::errc::too_many_links));
    return file;
}

// Gives nothing for other errors, such as a missing file, so the caller can tell a refusal from an
// ordinary failure.
std::optional<std::string> named_file_refusal(const std::error_code& error) {
    if (error == std::errc::too_many_symbolic_link_levels)
        return "it goes through a symbolic link, which commands don’t follow in this session’s folder";
    if (error == std::errc::cross_device_link) return "it leads out of this session’s folder";
    if (error == std::errc::too_many_links)
        return "it is a hard link (a file with more than one name), which commands don’t read for an agent: use a copy "
               "of the file instead";
    if (error == std::errc::function_not_supported)
        return "this system can’t read a file without following links (its kernel lacks openat2)";
    return std::nullopt;
}

}  // namespace pellora::sessions
