#pragma once

// A second process that swaps a symbolic link in for a file and the file
// back again, as fast as it can, for as long as this lives: what an agent's
// command would do to a file between the policy's check of its name and the
// read that uses it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace pellora::testing {

class LinkSwapper {
public:
    // `target` alternates between a hard link to `genuine` and a symbolic link
    // to `elsewhere`. Returns once the first round has been made.
    LinkSwapper(const std::filesystem::path& target, const std::filesystem::path& genuine,
                const std::filesystem::path& elsewhere) {
        // Everything the child needs, made before the fork: it only makes
        // system calls.
        std::string target_text = target.string(), genuine_text = genuine.string(), elsewhere_text = elsewhere.string();
        std::string link_temp = target_text + ".swap-link", file_temp = target_text + ".swap-file";
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            for (bool told = false;; told = true) {
                ::unlink(link_temp.c_str());
                if (::symlink(elsewhere_text.c_str(), link_temp.c_str()) == 0) ::rename(link_temp.c_str(), target_text.c_str());
                ::unlink(file_temp.c_str());
                if (::link(genuine_text.c_str(), file_temp.c_str()) == 0) ::rename(file_temp.c_str(), target_text.c_str());
                if (!told) {
                    [[maybe_unused]] auto written = ::write(ready[1], "x", 1);
                    ::close(ready[1]);
                }
            }
        }
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    ~LinkSwapper() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;
    [[nodiscard]] bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

}  // namespace pellora::testing
