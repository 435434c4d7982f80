/*
 * Keeps a terminal's output in a log file under the session folder, cuts the file down once it
 * passes a size limit, and reads back its end. Folders are opened one step at a time and files
 * relative to them, so a symbolic link placed below the session folder is not followed. File names
 * are built from agent ids, which is why is_plain_name is asked before a name is used.
 */
#include "sessions/terminals/scrollback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.hpp"
#include "sessions/instructions.hpp"

namespace pellora::sessions {
namespace {

constexpr std::uint64_t trim_after = 4 * 1024 * 1024;

std::string log_name(std::string_view agent_id) { return std::string(agent_id) + ".log"; }

int open_scrollback_folder(const std::filesystem::path& session_folder, bool create) {
    return open_dot_pellora_folder(session_folder, "scrollback", create);
}

}  // namespace

// Returns a descriptor the caller must close, or -1. The mkdirat results are ignored because the
// folder may exist already; the openat after each decides whether it can be used.
int open_dot_pellora_folder(const std::filesystem::path& session_folder, const char* name, bool create) {
    int base = ::open(session_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return -1;
    if (create) ::mkdirat(base, ".pellora", 0777);
    int dot = ::openat(base, ".pellora", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(base);
    if (dot < 0) return -1;
    if (create) ::mkdirat(dot, name, 0777);
    int folder = ::openat(dot, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dot);
    return folder;
}

std::optional<std::filesystem::path> scrollback_path(const std::filesystem::path& session_folder,
                                                     std::string_view agent_id) {
    if (!is_plain_name(agent_id)) return std::nullopt;
    return session_folder / ".pellora" / "scrollback" / log_name(agent_id);
}

ScrollbackFile::~ScrollbackFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_folder_fd >= 0) ::close(m_folder_fd);
}

std::unique_ptr<ScrollbackFile> ScrollbackFile::open_fresh(const std::filesystem::path& session_folder,
                                                           std::string_view agent_id) {
    if (!is_plain_name(agent_id)) return nullptr;
    int folder = open_scrollback_folder(session_folder, true);
    if (folder < 0) return nullptr;
    std::string name = log_name(agent_id);
    int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        ::close(folder);
        return nullptr;
    }
    // The object closes both descriptors in its destructor.
    return std::unique_ptr<ScrollbackFile>(new ScrollbackFile(folder, std::move(name), fd));
}

// `kept` is called only when the file has passed the limit, and its text replaces the whole
// content. False means the file could not be reopened and there is no descriptor left to write to.
bool ScrollbackFile::write(std::string_view piece, const std::function<std::string()>& kept) {
    if (core::write_all_to(m_fd, piece)) m_count += piece.size();
    if (m_count <= trim_after) return true;
    std::string copy = kept();
    int emptied = ::openat(m_folder_fd, m_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // m_count stays above the limit, so the next write tries the trim again.
    if (emptied < 0) return true;  // the old file stays in use
    (void)core::write_all_to(emptied, copy);
    m_count = copy.size();
    // The old descriptor could go on at its former position and leave a gap in the emptied file.
    // The new one appends, so it continues right after the copy.
    int appending = ::openat(m_folder_fd, m_name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    ::close(emptied);
    ::close(m_fd);
    m_fd = appending;
    return m_fd >= 0;
}

ScrollbackTail read_scrollback_tail(const std::filesystem::path& session_folder, std::string_view agent_id,
                                    std::size_t limit) {
    if (!is_plain_name(agent_id)) return {};
    int folder = open_scrollback_folder(session_folder, false);
    if (folder < 0) return {};
    int fd = ::openat(folder, log_name(agent_id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    if (fd < 0) return {};
    std::string out;
    std::uint64_t end = 0;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        off_t start = info.st_size > static_cast<off_t>(limit) ? info.st_size - static_cast<off_t>(limit) : 0;
        if (::lseek(fd, start, SEEK_SET) >= 0) {
            char buffer[65536];
            for (;;) {
                ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                out.append(buffer, static_cast<std::size_t>(got));
            }
            // Taken before the cut below, so `end` is the file offset just past the last byte.
            // With a limit of 1000, a file of 5000 that grows by 200 while it is read gives 1200
            // bytes and an `end` of 5200, and the first 200 are then dropped.
            end = static_cast<std::uint64_t>(start) + out.size();
        }
    }
    ::close(fd);
    // The file may have grown while it was read.
    if (out.size() > limit) out.erase(0, out.size() - limit);
    return {std::move(out), end};
}

void remove_scrollback(const std::filesystem::path& session_folder, std::string_view agent_id) {
    if (!is_plain_name(agent_id)) return;
    int folder = open_scrollback_folder(session_folder, false);
    if (folder < 0) return;
    ::unlinkat(folder, log_name(agent_id).c_str(), 0);
    ::close(folder);
}

}  // namespace pellora::sessions
