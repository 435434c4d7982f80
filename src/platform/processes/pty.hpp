#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/processes/isolated_run.hpp"

namespace pellora::platform {

// What to run on a new pseudo-terminal. `env` is the child's whole
// environment as NAME=VALUE texts; nothing of ours is inherited.
struct PtyCommand {
    std::filesystem::path program;  // a full path; no PATH search
    std::vector<std::string> args;  // without argv[0]
    std::vector<std::string> env;
    std::filesystem::path cwd;
    std::uint16_t cols = 100;
    std::uint16_t rows = 30;
    // With the init, the run starts under it, in a PID namespace of this
    // kind or as its descendants (see isolated_run.hpp), and what is left of
    // it gets `grace` after its first program ends or a stop.
    RunIsolation isolation = RunIsolation::none;
    std::optional<std::filesystem::path> init;
    std::chrono::milliseconds grace{0};
};

// How a child ended: its exit code, or the signal that ended it.
struct ChildExit {
    std::optional<int> code;
    std::optional<int> signal;
};

// A child process on its own pseudo-terminal (a new session with the
// terminal as its controlling one). The controlling side stays open as long
// as this object lives; reads, writes and resizes may come from different
// threads.
class Pty {
public:
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Fails with the system's error when the terminal cannot be opened or the
    // program cannot be started (the exec failure is reported, not a child
    // that dies at once).
    [[nodiscard]] static std::expected<std::shared_ptr<Pty>, std::error_code> spawn(const PtyCommand& command);

    // The child this process waits for: the program, or the init of its run.
    [[nodiscard]] pid_t pid() const { return m_pid; }
    // The run under its init when it has one; its end is then the init's.
    [[nodiscard]] IsolatedRun* isolated() const { return m_run.get(); }

    // Up to `size` bytes; 0 at the end (on Linux the terminal reports EIO once
    // every holder of its other side has gone, which counts as the end).
    [[nodiscard]] std::expected<std::size_t, std::error_code> read(char* buffer, std::size_t size);
    [[nodiscard]] std::expected<void, std::error_code> write_all(std::string_view bytes);
    [[nodiscard]] std::expected<void, std::error_code> resize(std::uint16_t cols, std::uint16_t rows);
    [[nodiscard]] std::expected<std::pair<std::uint16_t, std::uint16_t>, std::error_code> size() const;

    // Without waiting: nothing while the child runs; its end once it has
    // ended (reaped here, then remembered). An error of waitpid is reported
    // as an end without code or signal. In a run of its own: the end of its
    // first program, as the init told it.
    [[nodiscard]] std::optional<ChildExit> try_wait();
    // True once the child has been reaped: its pid may then belong to
    // another program and must not be signalled.
    [[nodiscard]] bool reaped() const { return m_reaped.load(std::memory_order_acquire); }

private:
    Pty(int master, pid_t pid) : m_master(master), m_pid(pid) {}

    int m_master;
    pid_t m_pid;
    std::mutex m_wait_lock;
    std::optional<ChildExit> m_exit;
    std::atomic<bool> m_reaped{false};
    std::unique_ptr<IsolatedRun> m_run;
};

}  // namespace pellora::platform
