#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "confinement/confinement.hpp"

namespace pellora::platform {
class IsolatedRun;
}

namespace pellora::agent {

// A run started for an outside command before the line's shell asks for
// it, its launcher waiting at the other end of `handoff` (fence_launch.hpp).
struct WaitingRun {
    std::unique_ptr<platform::IsolatedRun> run;
    int handoff = -1;
};

// The keeper of a fenced line's fence: the line's shell runs inside the
// kernel's fence, and each command a person's rule lets run outside it
// (`OutsideCommand`) the shell starts through the pass (fence_pass), which
// hands it here. The keeper runs it, unconfined, as a run of its own under
// pellora-init (started as the line's shell starts, its launcher waiting
// for the command, so that the shell doesn't wait for that start), only:
// - when the pass comes from the line's shell itself or a child it started,
//   running the pass program (the shell says who it is before it starts,
//   and the kernel names every sender), not from a program a fenced command
//   ran;
// - once for each of the line's outside commands, and with the words the
//   rule was judged for (`words_as_vouched`), so that nothing an earlier
//   command made turns into another word of it;
// - for a command of the allowlist, with no word that leads to a terminal
//   or console;
// with the input, outputs, folder and file mode mask the shell gave it, and
// the agent's environment for commands that run as they are, with the
// shell's own changes to it. It tells the pass how the command ended; a
// command whose pass is gone (stopped with the line) ends with it, and
// whatever still runs ends with the keeper.
class FenceGate {
public:
    // `unconfined`: the environment commands that run as they are get;
    // `fenced`: the one the line's shell is given.
    [[nodiscard]] static std::expected<std::unique_ptr<FenceGate>, std::string> open(
        std::vector<OutsideCommand> commands, std::map<std::string, std::string> unconfined,
        std::map<std::string, std::string> fenced);
    FenceGate(const FenceGate&) = delete;
    FenceGate& operator=(const FenceGate&) = delete;
    ~FenceGate();

    // The line's end of the gate, which its shell holds at
    // fence_wire::gate_fd; this program closes its copy once the shell has it.
    [[nodiscard]] int line_end() const { return m_line_end; }
    void close_line_end();
    // What the shell says before it starts, that the keeper may know it.
    [[nodiscard]] static const char* hello_bytes(std::size_t& size);

    // Ends every command it started and takes no more.
    void end();

private:
    FenceGate() = default;
    void serve();
    void start_waiting_runs();
    void handle(std::size_t index, int channel);
    [[nodiscard]] bool from_the_shell(pid_t sender) const;

    std::vector<OutsideCommand> m_commands;
    std::vector<bool> m_used;
    std::vector<WaitingRun> m_waiting;  // by command; filled by the server thread as the shell says hello
    std::map<std::string, std::string> m_unconfined, m_fenced;
    int m_gate = -1, m_line_end = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<pid_t> m_shell{-1};
    std::atomic<bool> m_ending{false};
    std::mutex m_lock;
    std::vector<int> m_channels;  // of the passes being served, to cut at the end
    std::vector<std::jthread> m_handlers;
    std::jthread m_server;
};

// The pass (pellora-fence-pass beside this program), where it really is;
// nothing where it is missing.
[[nodiscard]] std::optional<std::filesystem::path> fence_pass_program();

}  // namespace pellora::agent
