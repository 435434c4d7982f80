#pragma once

// A second process that swaps a symbolic link in for a file and the file
// back again, as fast as it can, for as long as this lives: what an agent's
// command would do to a file between the policy's check of its name and the
// read that uses it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pellora::testing {

class LinkSwapper {
public:
    // `target` alternates between a copy of `genuine` (a file of one name, as
    // an agent's own file is) and a symbolic link to `elsewhere`. Returns once
    // the first round has been made.
    LinkSwapper(const std::filesystem::path& target, const std::filesystem::path& genuine,
                const std::filesystem::path& elsewhere) {
        // Everything the child needs, made before the fork: it only makes
        // system calls.
        std::string target_text = target.string(), elsewhere_text = elsewhere.string();
        std::string link_temp = target_text + ".swap-link", file_temp = target_text + ".swap-file";
        std::string genuine_bytes;
        {
            std::ifstream in(genuine, std::ios::binary);
            genuine_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            for (bool told = false;; told = true) {
                ::unlink(link_temp.c_str());
                if (::symlink(elsewhere_text.c_str(), link_temp.c_str()) == 0) ::rename(link_temp.c_str(), target_text.c_str());
                int copy = ::open(file_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (copy >= 0) {
                    bool whole = ::write(copy, genuine_bytes.data(), genuine_bytes.size()) ==
                                 static_cast<ssize_t>(genuine_bytes.size());
                    ::close(copy);
                    if (whole) ::rename(file_temp.c_str(), target_text.c_str());
                }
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

// Another process (ln) gives `existing` the second name `name`, as a command
// running beside an agent could: true when it did.
inline bool hard_link_by_another_process(const std::filesystem::path& existing, const std::filesystem::path& name) {
    std::string program = "/bin/ln", from = existing.string(), to = name.string();
    char* argv[] = {program.data(), from.data(), to.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace pellora::testing
