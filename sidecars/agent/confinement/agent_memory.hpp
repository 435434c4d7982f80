#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "confinement/command_cgroup.hpp"

namespace pellora::agent {

// One memory budget for all of this agent's running commands that are held
// to limits, not one for each: three commands gone to the background share
// it as one would. Where the agent may make memory cgroups, the commands'
// cgroups sit in one of the agent's own that holds the budget, and the
// kernel ends the largest process once together they reach it. Elsewhere a
// command starts with what the others leave of it (each of its simple
// commands an equal share of that, for each process's data, RLIMIT_DATA);
// it doesn't start when too little is left, and while several run, the
// one holding the most is stopped once together they pass the budget.
class MemoryPlace {
public:
    // With less than this left of the budget (without a cgroup), a command
    // doesn't start.
    static constexpr std::uint64_t least_to_start = 32ULL << 20;

    // A place in the budget for a command of `commands` simple commands; an
    // error text, for the command's result, when too little is left.
    [[nodiscard]] static std::expected<std::unique_ptr<MemoryPlace>, std::string> take(std::uint64_t budget,
                                                                                      unsigned commands);
    MemoryPlace(const MemoryPlace&) = delete;
    MemoryPlace& operator=(const MemoryPlace&) = delete;
    ~MemoryPlace();

    // The cgroup the command's first process joins, where there is one.
    [[nodiscard]] const std::optional<CommandCgroup>& cgroup() const { return m_cgroup; }
    // Without a cgroup: what the agent's other running commands left of the
    // budget as it started, and the most data each of its processes may hold.
    [[nodiscard]] std::uint64_t left_at_start() const { return m_left; }
    [[nodiscard]] std::uint64_t data_each() const { return m_data_each; }
    // The command's first process (the init of its run, or its shell).
    void started(pid_t root);
    // Whether the command must stop because the agent's commands together
    // passed the budget and it holds the most (looked at no more often than
    // every 100 ms, and only while several commands run).
    [[nodiscard]] bool over_budget();
    // Whether it was stopped because the agent's commands together passed
    // the budget while it held the most, and how much it held then.
    [[nodiscard]] bool stopped_for_budget() const;
    [[nodiscard]] std::uint64_t held_when_stopped() const;
    // Whether another of the agent's commands ran beside it at some time.
    [[nodiscard]] bool shared_with_others() const;

    // Internals shared with the agent's table of places.
    struct Entry;

private:
    explicit MemoryPlace(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}

    std::shared_ptr<Entry> m_entry;
    std::optional<CommandCgroup> m_cgroup;
    std::uint64_t m_left = 0;
    std::uint64_t m_data_each = 0;
};

// An amount of memory as results say it: "4 GiB", "1.5 GiB", "64 MiB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// The anonymous memory (what can't be dropped and read again) a process
// holds, in bytes; 0 once it has ended.
[[nodiscard]] std::uint64_t anonymous_bytes(pid_t pid);

}  // namespace pellora::agent
