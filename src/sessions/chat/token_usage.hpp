#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

// One model's cumulative token use as the agent reported it.
struct UsageTotals {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
    double cost = 0;

    bool operator==(const UsageTotals&) const = default;
};

// A "usage_changed" event of the agent whose folder this is: one line per
// changed model appended to its usage.jsonl (the increments since the last
// change and the new totals). The totals of earlier runs of the
// application are read from the file the first time.
void record_usage_changed(const std::filesystem::path& agent_folder, const nlohmann::json& event);

// A "run_start" event: the run's submission id goes with the lines that follow.
void record_run_start(const std::filesystem::path& agent_folder, const nlohmann::json& event);

// The last totals per model that usage.jsonl holds; empty when unreadable.
[[nodiscard]] std::map<std::string, UsageTotals> load_usage_totals(const std::filesystem::path& agent_folder);

// Forgets what this run of the application learnt, as after a restart.
void forget_usage_totals();

}  // namespace pellora::sessions
