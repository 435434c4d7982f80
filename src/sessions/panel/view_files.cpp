#include "sessions/panel/view_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

// The path beneath `dir_fd`, opened for reading without ever leaving it and
// without following /proc's magic links; -1 when that can't be done. The
// kernel asks for a retry when a rename raced the walk.
int open_beneath(int dir_fd, const std::string& relative) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 8; ++attempt) {
        long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
    return -1;
}

// Where an open file lies now, as the kernel names it.
std::optional<fs::path> descriptor_path(int fd) {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace

Descriptor::~Descriptor() {
    if (fd >= 0) ::close(fd);
}

std::optional<ViewFile> find_view_file(const fs::path& session_folder, std::string_view relative) {
    std::vector<std::string_view> parts = split_path_parts(relative);
    if (parts.size() < 2 || (parts[0] != "views" && parts[0] != "work")) return std::nullopt;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (part.empty()) {
            if (i + 1 != parts.size()) return std::nullopt;
            continue;
        }
        if (part.front() == '.' || part.find('\\') != std::string_view::npos ||
            part.find('\0') != std::string_view::npos)
            return std::nullopt;
    }
    // The file is found and opened in one step, beneath the session's own
    // views/ or work/ folder: a link swapped in anywhere on the way can't
    // lead the open outside, and what was checked is what is served. A
    // views/ or work/ that is itself a link serves nothing, since it would
    // hand out the whole of the link's target.
    Descriptor session{::open(session_folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (session.fd < 0) return std::nullopt;
    const std::string root_name(parts[0]);
    Descriptor root{::openat(session.fd, root_name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (root.fd < 0) return std::nullopt;

    std::string below(relative.substr(root_name.size() + 1));
    auto opened = std::make_shared<Descriptor>(open_beneath(root.fd, below.empty() ? "." : below));
    struct stat info {};
    if (opened->fd < 0 || ::fstat(opened->fd, &info) != 0) return std::nullopt;
    if (S_ISDIR(info.st_mode)) {
        if (!below.empty() && below.back() != '/') below += '/';
        opened = std::make_shared<Descriptor>(open_beneath(root.fd, below + "index.html"));
        if (opened->fd < 0 || ::fstat(opened->fd, &info) != 0) return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    auto path = descriptor_path(opened->fd);
    if (!path) return std::nullopt;
    return ViewFile{std::move(*path), info.st_dev, info.st_ino, std::move(opened)};
}

std::optional<fs::path> resolve_view_file(const fs::path& session_folder, std::string_view relative) {
    auto found = find_view_file(session_folder, relative);
    if (!found) return std::nullopt;
    return found->path;
}

std::optional<OpenedViewFile> open_view_file(const ViewFile& file) {
    if (!file.opened || file.opened->fd < 0) return std::nullopt;
    int fd = ::fcntl(file.opened->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenedViewFile{fd, static_cast<std::uint64_t>(info.st_size)};
}

std::expected<nlohmann::json, std::string> path_to_json_string(const fs::path& path) {
    const std::string& text = path.native();
    if (!core::is_valid_utf8(text)) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    return nlohmann::json(text);
}

}  // namespace pellora::sessions
