/*
 * Turns the cumulative token counts an agent reports into increments and appends them to
 * usage.jsonl in the agent's folder. A table shared by the process, guarded by one mutex, holds
 * for each folder the current submission id and the last totals per model. An entry is filled from
 * the file when its folder is first used, so counting goes on from the last recorded totals after
 * a restart. A run's start sets the id that later lines carry; each usage event is compared with
 * the stored totals, which it then replaces.
 */
#include "sessions/chat/token_usage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/clock.hpp"
#include "core/json_helpers.hpp"
#include "core/text.hpp"

namespace pellora::sessions {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

struct UsageEntry {
    std::optional<std::string> submission_id;
    std::map<std::string, UsageTotals> models;
};

std::mutex usage_lock;
std::map<fs::path, UsageEntry> usage_table;

// The caller must hold usage_lock, also for as long as it uses the reference: clearing the table
// destroys the entry. References survive the insertion of other folders, since std::map doesn't
// move its elements.
UsageEntry& entry_for(const fs::path& folder) {
    auto it = usage_table.find(folder);
    if (it == usage_table.end()) it = usage_table.emplace(folder, UsageEntry{std::nullopt, load_usage_totals(folder)}).first;
    return it->second;
}

// A negative, fractional or textual count reads as 0, just as a missing one does.
std::uint64_t count_of(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

double number_of(const json& value) { return value.is_number() ? value.get<double>() : 0; }

// JSON has no form for infinity or NaN, so such a cost is written as null; load_usage_totals reads
// null back as 0.
json cost_json(double cost) { return std::isfinite(cost) ? json(cost) : json(nullptr); }

// A failure goes to stderr only; the caller isn't told. O_APPEND puts the text at the file's end
// at the time of the write, and the event's lines go out in a single write call.
void append_lines(const fs::path& folder, const std::string& text) {
    const fs::path file = folder / "usage.jsonl";
    auto fail = [&](const std::string& why) {
        std::string line = fmt::format("usage: could not append to {}: {}\n", file.string(), why);
        std::fwrite(line.data(), 1, line.size(), stderr);
    };
    std::error_code error;
    // A folder that already exists is no error here.
    fs::create_directories(folder, error);
    if (error) return fail(error.message());
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(std::strerror(errno));
    ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote != static_cast<ssize_t>(text.size())) fail(wrote < 0 ? std::strerror(errno) : "short write");
    ::close(fd);
}

}  // namespace

std::map<std::string, UsageTotals> load_usage_totals(const fs::path& folder) {
    std::map<std::string, UsageTotals> totals;
    std::ifstream in(folder / "usage.jsonl", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.ends_with('\r')) line.pop_back();
        // Invalid UTF-8 ends the reading and keeps the totals found so far, whereas a line that
        // isn't an object with a textual "model" is merely skipped.
        if (!core::is_valid_utf8(line)) break;
        json value = core::parse_bounded_json_or_discarded(line);
        if (!value.is_object() || !value.contains("model") || !value["model"].is_string()) continue;
        const json total = value.contains("total") && value["total"].is_object() ? value["total"] : json::object();
        // Assigned, not added: the totals are cumulative, so a model's last line replaces its
        // earlier ones.
        totals[value["model"].get<std::string>()] = {count_of(total, "input"), count_of(total, "output"),
                                                     count_of(total, "cacheRead"), count_of(total, "cacheWrite"),
                                                     total.contains("cost") ? number_of(total["cost"]) : 0};
    }
    return totals;
}

void record_run_start(const fs::path& folder, const json& event) {
    std::optional<std::string> submission;
    // Only the first input is used, as its JSON text if it isn't a string. Without inputs the id
    // is cleared, so the lines that follow carry null and not the previous run's id.
    if (auto inputs = event.find("inputs"); inputs != event.end() && inputs->is_array() && !inputs->empty()) {
        const json& first = (*inputs)[0];
        submission = first.is_string() ? first.get<std::string>() : core::dump_json(first);
    }
    std::lock_guard lock(usage_lock);
    entry_for(folder).submission_id = std::move(submission);
}

void record_usage_changed(const fs::path& folder, const json& event) {
    auto usage = event.find("usage");
    if (usage == event.end() || !usage->is_object()) return;
    auto models = usage->find("models");
    if (models == usage->end() || !models->is_object()) return;

    std::string lines;
    {
        std::lock_guard lock(usage_lock);
        UsageEntry& entry = entry_for(folder);
        // nlohmann's object keeps its keys in ascending order already.
        for (const auto& [name, value] : models->items()) {
            const json model = value.is_object() ? value : json::object();
            UsageTotals now{count_of(model, "input"), count_of(model, "output"), count_of(model, "cacheRead"),
                            count_of(model, "cacheWrite"), 0};
            if (auto cost = model.find("cost"); cost != model.end() && cost->is_object() && cost->contains("total"))
                now.cost = number_of((*cost)["total"]);
            // A model not seen before starts from zeros, so its first increment is its whole
            // total.
            const UsageTotals old = entry.models.contains(name) ? entry.models[name] : UsageTotals{};
            if (now == old) continue;
            // A count that fell means the agent began counting anew, so the new totals are
            // themselves the increment. With input going from 100 to 30 the step is 30;
            // subtracting would wrap around, as the counts are unsigned. Cost isn't part of the
            // test: if it alone falls, its step is held at 0.
            const bool restarted = now.input < old.input || now.output < old.output ||
                                   now.cache_read < old.cache_read || now.cache_write < old.cache_write;
            UsageTotals step = restarted ? now
                                         : UsageTotals{now.input - old.input, now.output - old.output,
                                                       now.cache_read - old.cache_read, now.cache_write - old.cache_write,
                                                       std::max(0.0, now.cost - old.cost)};
            // The outer numbers are the increments, "total" the new cumulative values.
            // load_usage_totals reads "model" and "total" back, so their key names must stay the
            // same in both places.
            json line = {{"at", core::now_millis()},
                         {"submissionId", entry.submission_id ? json(*entry.submission_id) : json(nullptr)},
                         {"model", name},
                         {"input", step.input},
                         {"output", step.output},
                         {"cacheRead", step.cache_read},
                         {"cacheWrite", step.cache_write},
                         {"cost", cost_json(step.cost)},
                         {"total",
                          {{"cacheRead", now.cache_read},
                           {"cacheWrite", now.cache_write},
                           {"cost", cost_json(now.cost)},
                           {"input", now.input},
                           {"output", now.output}}}};
            lines += core::dump_json(line) + "\n";
            entry.models[name] = now;
        }
    }
    if (!lines.empty()) append_lines(folder, lines);
}

// The submission ids go too: lines carry null until the next run start, and the totals are read
// from the file again on next use.
void forget_usage_totals() {
    std::lock_guard lock(usage_lock);
    usage_table.clear();
}

}  // namespace pellora::sessions
