#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pellora::agent {

// A memory cgroup of one command's own, below this program's: its memory
// budget holds for all the command's processes together (a line of three
// sorts shares one budget, however each grows). The kernel's memory
// controller of cgroup v1 is root's, and under cgroup v2 a cgroup that
// holds processes (this program's, in the desktop's scope) can't hand the
// controller to a child, so a person's account seldom gets one; the command
// then shares its budget among its processes instead (`RunLimits`).
class CommandCgroup {
public:
    CommandCgroup(CommandCgroup&& other) noexcept;
    CommandCgroup& operator=(CommandCgroup&&) = delete;
    CommandCgroup(const CommandCgroup&) = delete;
    CommandCgroup& operator=(const CommandCgroup&) = delete;
    // Ends what is left in it and removes it.
    ~CommandCgroup();

    // One with `memory_bytes` of memory (swap included) for everything in
    // it, where this machine lets this program make one. Development and
    // test builds make none while PELLORA_COMMAND_CGROUP is "none".
    [[nodiscard]] static std::optional<CommandCgroup> make(std::uint64_t memory_bytes);

    // What the command's first process writes to (`join_in_child`) to
    // enter it before its exec; what it starts enters with it.
    [[nodiscard]] int join_descriptor() const { return m_procs; }
    // Whether the kernel ended one of its processes because together they
    // reached the budget.
    [[nodiscard]] bool ran_out_of_memory() const;

private:
    CommandCgroup(std::filesystem::path dir, int procs) : m_dir(std::move(dir)), m_procs(procs) {}
    void remove();

    std::filesystem::path m_dir;
    int m_procs = -1;
};

// In the command's process before its exec: enters the cgroup whose process
// list `descriptor` is open on. Answers 0 or the errno.
[[nodiscard]] int join_in_child(int descriptor) noexcept;

}  // namespace pellora::agent
