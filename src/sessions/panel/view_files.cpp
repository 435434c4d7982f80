#include "sessions/panel/view_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "sessions/terminals/terminal_reader.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

// The Unicode spaces an agent's text may carry in place of an ASCII space.
std::string plain_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
        std::size_t skip = 0;
        if (at(0) == 0xC2 && at(1) == 0xA0) skip = 2;
        else if (at(0) == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xAF)) skip = 3;
        else if (at(0) == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) skip = 3;
        else if (at(0) == 0xE3 && at(1) == 0x80 && at(2) == 0x80) skip = 3;
        if (skip) {
            out.push_back(' ');
            i += skip;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

fs::path text_to_path(std::string_view text) {
    auto home = [] {
        const char* value = std::getenv("HOME");
        return fs::path(value ? value : "");
    };
    if (text == "~") return home();
    if (text.starts_with("~/")) return home() / text.substr(2);
    if (text.starts_with("file://")) {
        std::string_view rest = text.substr(7);
        if (rest.starts_with("localhost/")) rest.remove_prefix(9);
        if (rest.starts_with("/")) {
            if (auto decoded = percent_decode(rest); decoded && core::is_valid_utf8(*decoded)) return fs::path(*decoded);
        }
    }
    return fs::path(text);
}

fs::path lexical_clean(const fs::path& path) {
    fs::path out = path.root_path();
    std::vector<fs::path> parts;
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    for (const auto& part : parts) out /= part;
    return out;
}

fs::path resolve_existing_part(const fs::path& normalized) {
    std::vector<fs::path> parts(normalized.begin(), normalized.end());
    for (std::size_t keep = parts.size(); keep > 0; --keep) {
        fs::path head;
        for (std::size_t i = 0; i < keep; ++i) head /= parts[i];
        std::error_code ec;
        fs::path canonical = fs::canonical(head, ec);
        if (ec) continue;
        for (std::size_t i = keep; i < parts.size(); ++i) canonical /= parts[i];
        return canonical;
    }
    return normalized;
}

std::string lossy_text(const fs::path& path) { return decode_utf8_lossy(path.native()); }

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

std::vector<std::string_view> split_path_parts(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

std::optional<fs::path> path_below(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || *p != *f) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

ResolvedPath resolve_session_path(const fs::path& session_folder, std::string_view text) {
    std::string spaced = plain_spaces(text);
    std::string_view rest = spaced;
    if (rest.starts_with("@")) rest.remove_prefix(1);
    fs::path path = text_to_path(rest);
    if (!path.is_absolute()) path = session_folder / path;
    ResolvedPath out;
    out.normalized = lexical_clean(path);
    out.resolved = resolve_existing_part(out.normalized);
    std::error_code ec;
    fs::path folder = fs::canonical(session_folder, ec);
    if (ec) folder = session_folder;
    if (auto below = path_below(out.resolved, folder)) {
        out.inside = true;
        out.display = lossy_text(below->generic_string());
        for (auto& c : out.display)
            if (c == '\\') c = '/';
    } else {
        out.display = lossy_text(out.resolved);
    }
    return out;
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
