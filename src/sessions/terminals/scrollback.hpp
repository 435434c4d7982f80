#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::sessions {

// <session>/.pellora/scrollback/<agent id>.log, only for an agent id that is
// a plain file name: an id from outside never names a file elsewhere.
[[nodiscard]] std::optional<std::filesystem::path> scrollback_path(const std::filesystem::path& session_folder,
                                                                   std::string_view agent_id);

// The raw output of one run of an agent, appended as it comes. Every open
// refuses symbolic links, in the file's name and in the two folders below
// the session folder, so a link an agent plants there is never written through.
class ScrollbackFile {
public:
    ~ScrollbackFile();
    ScrollbackFile(const ScrollbackFile&) = delete;
    ScrollbackFile& operator=(const ScrollbackFile&) = delete;

    // Creates the folder and opens the file emptied; nothing when that fails.
    [[nodiscard]] static std::unique_ptr<ScrollbackFile> open_fresh(const std::filesystem::path& session_folder,
                                                                    std::string_view agent_id);

    // Appends a piece. Past 4 MiB written, the file is rewritten with the
    // recent output `kept()` gives and appending goes on after it. False once
    // the file is lost (a reopen failed): the caller drops it.
    [[nodiscard]] bool write(std::string_view piece, const std::function<std::string()>& kept);

    [[nodiscard]] std::uint64_t written_since_open() const { return m_count; }

private:
    ScrollbackFile(int folder_fd, std::string name, int fd) : m_folder_fd(folder_fd), m_name(std::move(name)), m_fd(fd) {}

    int m_folder_fd;
    std::string m_name;
    int m_fd;
    std::uint64_t m_count = 0;
};

// A folder inside the session's `.pellora` folder (made when `create`),
// opened without following a link at either step; -1 when it is missing or
// a link.
[[nodiscard]] int open_dot_pellora_folder(const std::filesystem::path& session_folder, const char* name, bool create);

struct ScrollbackTail {
    std::string bytes;
    std::uint64_t end = 0;  // the file offset just past `bytes`
};

// The last `limit` bytes of the agent's scrollback; empty when there is no
// readable file (or the id is not a plain name).
[[nodiscard]] ScrollbackTail read_scrollback_tail(const std::filesystem::path& session_folder,
                                                  std::string_view agent_id, std::size_t limit);

// Deletes the agent's scrollback file; failures are ignored.
void remove_scrollback(const std::filesystem::path& session_folder, std::string_view agent_id);

}  // namespace pellora::sessions
