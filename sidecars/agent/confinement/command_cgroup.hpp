#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace pellora::agent {

// A memory cgroup of one command's own, inside one of the agent's own below
// this program's: the agent's holds the memory budget for all its running
// commands together, with all their processes (a line of three sorts, or
// three commands gone to the background, share one budget however each
// grows), and the command's tells what the kernel ended of it. The kernel's
// memory controller of cgroup v1 is root's, and under cgroup v2 a cgroup
// that holds processes (this program's, in the desktop's scope) can't hand
// the controller to a child, so a person's account seldom gets one; the
// budget is then shared otherwise (`MemoryPlace`).
class AgentCgroup;

class CommandCgroup {
public:
    CommandCgroup(CommandCgroup&& other) noexcept;
    CommandCgroup& operator=(CommandCgroup&&) = delete;
    CommandCgroup(const CommandCgroup&) = delete;
    CommandCgroup& operator=(const CommandCgroup&) = delete;
    // Ends what is left in it and removes it.
    ~CommandCgroup();

    // One in the agent's cgroup, which holds `memory_bytes` of memory (swap
    // included) for every command in it (made by the first command that
    // runs, removed after the last), where this machine lets this program
    // make them. Development and test builds make none while
    // PELLORA_COMMAND_CGROUP is "none".
    [[nodiscard]] static std::optional<CommandCgroup> make(std::uint64_t memory_bytes);

    // What the command's first process writes to (`join_in_child`) to
    // enter it before its exec; what it starts enters with it.
    [[nodiscard]] int join_descriptor() const { return m_procs; }
    // Whether the kernel ended one of its processes because together they
    // reached the budget.
    [[nodiscard]] bool ran_out_of_memory() const;

private:
    CommandCgroup(std::shared_ptr<AgentCgroup> agent, std::filesystem::path dir, int procs)
        : m_agent(std::move(agent)), m_dir(std::move(dir)), m_procs(procs) {}
    void remove();

    std::shared_ptr<AgentCgroup> m_agent;  // released after this one is removed
    std::filesystem::path m_dir;
    int m_procs = -1;
};

// In the command's process before its exec: enters the cgroup whose process
// list `descriptor` is open on. Answers 0 or the errno.
[[nodiscard]] int join_in_child(int descriptor) noexcept;

}  // namespace pellora::agent
