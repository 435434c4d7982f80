/*
 * Reads and writes whole files through raw descriptors and hands failures back as values. An
 * atomic write goes through a synced temporary file, a rename and a folder sync, in that order;
 * the readers share one bounded loop, with the size limit and then the UTF-8 check laid over it.
 * The path helpers only build or test names, or ask the system about a file's type and mode.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/random.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace pellora::core {
namespace {

// Call this straight after the failed call: a later close or remove may overwrite errno, so
// callers store the result before cleaning up.
IoError last_error() { return IoError(errno, std::system_category()); }

// Opens the folder and asks the system to flush its entries, so that a rename
// into it survives a crash. File systems that refuse to sync a folder lose
// nothing by the refusal, so only a failed open counts.
void sync_folder(const fs::path& folder) {
    // A target given as a bare name has an empty parent, which means the current folder.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

IoResult<void> write_and_sync(const fs::path& path, std::string_view bytes) {
    // O_NOFOLLOW makes the open fail if a link sits at the temporary name, instead of writing
    // through it. The umask narrows 0666.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(last_error());
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            IoError error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        // A write may take fewer bytes than offered, so the next one starts where this one ended.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The data must reach the disk before the caller renames, or a crash could leave the new name
    // on incomplete content.
    if (::fsync(fd) != 0) {
        IoError error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    // Some file systems report a delayed write error only at close, so its result counts too.
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace

fs::path atomic_temp_path(const fs::path& target, std::string_view suffix) {
    std::string name = target.filename().string();
    auto dot = name.rfind('.');
    // Only the last extension goes: a.tar.gz gives a.tar. A name whose only dot comes first, such
    // as .env, is kept whole.
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return target.parent_path() / (stem + ".tmp-" + std::string(suffix));
}

bool is_atomic_temp_name(std::string_view file_name) {
    constexpr std::string_view marker = ".tmp-";
    constexpr std::size_t digits = 8;
    // Marker and digits take 5 + 8 = 13 characters, so a name needs at least 14: something must
    // stand before the marker.
    if (file_name.size() <= marker.size() + digits) return false;
    return is_lower_hex(file_name.substr(file_name.size() - digits)) &&
           file_name.substr(file_name.size() - digits - marker.size(), marker.size()) == marker;
}

IoResult<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
    fs::path folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(ec);
    }
    fs::path temp = atomic_temp_path(target, random_hex(4));
    if (auto written = write_and_sync(temp, bytes); !written) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return written;
    }
    // The temporary file is in the target's own folder, which lets the rename replace the target
    // in one step.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        IoError error = last_error();
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(error);
    }
    // The new content is already in place here, so a folder that can't be synced doesn't turn the
    // write into a failure.
    sync_folder(folder);
    return {};
}

bool is_executable_file(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

std::optional<fs::path> find_executable_on_path(std::string_view path, std::string_view name) {
    while (true) {
        auto colon = path.find(':');
        // Without a colon left, the count is npos and the piece is all the remaining text; the
        // loop ends after trying it.
        std::string_view part = path.substr(0, colon);
        if (!part.empty()) {
            auto candidate = fs::path(part) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path.remove_prefix(colon + 1);
    }
}

bool is_runnable_file(const fs::path& path) {
    if (!is_executable_file(path)) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

IoResult<std::string> read_descriptor(int fd, std::uint64_t max) {
    std::string out;
    char buffer[65536];
    while (out.size() < max) {
        // Never asks for more than the limit leaves: with max 100000, a full first read of 65536
        // leaves 34464 for the next.
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, max - out.size()));
        ssize_t got = ::read(fd, buffer, want);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

IoResult<std::string> read_file_bytes(const fs::path& path, Links links, std::uint64_t max_bytes) {
    int flags = O_RDONLY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW | O_NONBLOCK : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::unexpected(last_error());
    // One byte past the limit tells a file of exactly the limit from a longer one.
    auto bytes = read_descriptor(fd, max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1);
    ::close(fd);
    // With a limit of 10, up to 11 bytes are requested; getting 11 proves the file is longer,
    // while 10 is accepted.
    if (bytes && bytes->size() > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    return bytes;
}

IoResult<std::string> read_text_file(const fs::path& path, std::uint64_t max_bytes) {
    auto text = read_file_bytes(path, Links::Follow, max_bytes);
    if (text && !is_valid_utf8(*text)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    return text;
}

CommandError io_error_value(const IoError& error) { return command_error("io", error.message()); }

std::optional<fs::path> project_dir(const fs::path& data_dir, std::string_view project_id) {
    // The id becomes a folder name, so it is checked before it joins the path; a slash or dot
    // would let it name another place.
    if (project_id.empty() || project_id.size() > 64 || has_non_id_char(project_id)) return std::nullopt;
    return data_dir / "projects" / std::string(project_id);
}

bool write_all_to(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace pellora::core
