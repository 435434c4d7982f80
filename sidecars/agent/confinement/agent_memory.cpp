#include "confinement/agent_memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <vector>

#include "core/files.hpp"
#include "platform/processes/process_table.hpp"

namespace pellora::agent {

struct MemoryPlace::Entry {
    std::uint64_t budget = 0;
    pid_t root = 0;                  // 0 until the command has started
    std::atomic<bool> over{false};   // to stop: the agent's commands together passed the budget
    unsigned most_running = 1;       // the most of the agent's commands that ran at once while it ran
    std::uint64_t held_when_over = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

// The agent's running commands that are held to limits.
std::mutex g_lock;
std::list<std::shared_ptr<MemoryPlace::Entry>> g_running;
Clock::time_point g_looked{};

// The anonymous memory of the command whose first process is `root`, with
// all its descendants in `table`.
std::uint64_t command_bytes(pid_t root, const std::vector<platform::ProcessEntry>& table) {
    std::uint64_t bytes = anonymous_bytes(root);
    for (const auto& process : platform::descendants_of(root, table)) bytes += anonymous_bytes(process.pid);
    return bytes;
}

// What the agent's running commands hold now; `g_lock` held.
std::uint64_t held_by_running() {
    bool any = std::any_of(g_running.begin(), g_running.end(), [](const auto& entry) { return entry->root != 0; });
    if (!any) return 0;
    auto table = platform::read_process_table();
    std::uint64_t held = 0;
    for (const auto& entry : g_running)
        if (entry->root != 0) held += command_bytes(entry->root, table);
    return held;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1ULL << 30) && bytes % (1ULL << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (1ULL << 30)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ULL << 30));
        return text;
    }
    return std::to_string(bytes >> 20) + " MiB";
}

std::uint64_t anonymous_bytes(pid_t pid) {
    // statm: size resident shared …, in pages; resident less shared is what
    // the process holds of its own.
    auto text = core::read_file_bytes("/proc/" + std::to_string(pid) + "/statm");
    if (!text) return 0;
    unsigned long long size = 0, resident = 0, shared = 0;
    if (std::sscanf(text->c_str(), "%llu %llu %llu", &size, &resident, &shared) != 3 || shared > resident) return 0;
    return (resident - shared) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::expected<std::unique_ptr<MemoryPlace>, std::string> MemoryPlace::take(std::uint64_t budget, unsigned commands) {
    auto entry = std::make_shared<Entry>();
    entry->budget = budget;
    std::unique_ptr<MemoryPlace> place(new MemoryPlace(entry));
    if (auto made = CommandCgroup::make(budget)) place->m_cgroup.emplace(std::move(*made));
    std::lock_guard guard(g_lock);
    if (!place->m_cgroup) {
        // Without a cgroup, what the others hold now is taken from the budget.
        std::uint64_t held = held_by_running();
        std::uint64_t left = held < budget ? budget - held : 0;
        if (left < least_to_start)
            return std::unexpected("the agent’s other running commands hold " + size_text(held) + " of the " +
                                   size_text(budget) +
                                   " of memory its commands may use together, which leaves too little for another. "
                                   "Wait for them, or stop them, and run it again");
        place->m_left = left;
        place->m_data_each = left / std::max(1u, commands);
    }
    g_running.push_back(entry);
    for (const auto& running : g_running)
        running->most_running = std::max<unsigned>(running->most_running, static_cast<unsigned>(g_running.size()));
    return place;
}

MemoryPlace::~MemoryPlace() {
    std::lock_guard guard(g_lock);
    g_running.remove(m_entry);
}

void MemoryPlace::started(pid_t root) {
    std::lock_guard guard(g_lock);
    m_entry->root = root;
}

bool MemoryPlace::over_budget() {
    if (m_cgroup) return false;  // the kernel holds the budget
    std::lock_guard guard(g_lock);
    if (m_entry->over) return true;
    const auto now = Clock::now();
    if (g_running.size() < 2 || now - g_looked < std::chrono::milliseconds(100)) return false;
    g_looked = now;
    auto table = platform::read_process_table();
    std::uint64_t total = 0, most = 0;
    std::shared_ptr<Entry> largest;
    for (const auto& entry : g_running) {
        if (entry->root == 0) continue;
        std::uint64_t bytes = command_bytes(entry->root, table);
        total += bytes;
        if (bytes > most) {
            most = bytes;
            largest = entry;
        }
    }
    if (largest && total > m_entry->budget) {
        largest->held_when_over = most;
        largest->over = true;
    }
    return m_entry->over;
}

bool MemoryPlace::stopped_for_budget() const { return m_entry->over; }

std::uint64_t MemoryPlace::held_when_stopped() const { return m_entry->held_when_over; }

bool MemoryPlace::shared_with_others() const {
    std::lock_guard guard(g_lock);
    return m_entry->most_running > 1;
}

}  // namespace pellora::agent
