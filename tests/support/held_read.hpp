#pragma once

// A process the kernel holds for good, for tests of how runs end whatever
// they hold: the server side of pellora-test-held-read (testing/held_read),
// outside the run, and the shell line that makes a process of the run read
// from it. Once that process is killed it waits in state D until release()
// (or the end of this object) lets it go.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process_escapes.hpp"

extern char** environ;

namespace pellora::testing {

inline std::filesystem::path held_read_program() {
    return std::filesystem::path(PELLORA_BINARY_DIR) / "testing" / "held_read" / "pellora-test-held-read";
}

class HeldReadServer {
public:
    // Listens on `socket` (a path a run can reach).
    explicit HeldReadServer(std::filesystem::path socket) : m_socket(std::move(socket)) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const std::string program = held_read_program().string(), socket_path = m_socket.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("serve"), const_cast<char*>(socket_path.c_str()),
                        nullptr};
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        (void)wait_for("listening\n", std::chrono::seconds(10));
    }
    HeldReadServer(const HeldReadServer&) = delete;
    HeldReadServer& operator=(const HeldReadServer&) = delete;
    ~HeldReadServer() {
        release();
        if (m_output >= 0) ::close(m_output);
    }

    // The shell command that makes a process of the run hold, in the background.
    [[nodiscard]] std::string reader_command() const {
        return held_read_program().string() + " read " + m_socket.string() + " &";
    }
    // The running processes that read from this server.
    [[nodiscard]] std::vector<pid_t> readers() const {
        const std::string mine = std::string(1, '\0') + "read" + std::string(1, '\0') + m_socket.string() + std::string(1, '\0');
        return running_where([&](const std::string& cmdline) { return cmdline.find(mine) != std::string::npos; });
    }
    // Whether the run's read has come and is held.
    [[nodiscard]] bool wait_held(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_for("held\n", limit);
    }
    // Lets the held process go: it ends, as it was killed meanwhile.
    void release() {
        if (m_input >= 0) ::close(m_input);
        m_input = -1;
        if (m_pid > 0)
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        m_pid = -1;
    }

private:
    bool wait_for(const std::string& line, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_seen.find(line) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{m_output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[256];
            ssize_t got = ::read(m_output, buffer, sizeof buffer);
            if (got <= 0) return false;
            m_seen.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    std::filesystem::path m_socket;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_seen;
};

}  // namespace pellora::testing
