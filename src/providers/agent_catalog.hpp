#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "providers/agent_entry.hpp"

namespace pellora::providers {

using AgentCatalog = std::shared_ptr<const std::vector<CatalogProvider>>;

// The agent program's catalogue as one probe found it: loaded for the rest of
// the run, or failed at a time after which the next probe may come.
class AgentCatalogCache {
public:
    // The cached list; a probe of `program` when there is none yet and the
    // last failure is at least 10 s old; an empty list otherwise. The lock is
    // held through a probe, so concurrent callers wait for one probe.
    [[nodiscard]] AgentCatalog load(const std::optional<std::filesystem::path>& program);

private:
    std::mutex m_lock;
    AgentCatalog m_loaded;
    std::optional<std::chrono::steady_clock::time_point> m_failed_at;
};

// The process-wide cache shared by every session and caller.
[[nodiscard]] AgentCatalog load_agent_catalog(const std::optional<std::filesystem::path>& program);

// The providers of the first line of probe output that is an object with
// "t" "catalog"; none when there is no such line or its providers are not
// readable (a member given twice included).
[[nodiscard]] std::optional<std::vector<CatalogProvider>> parse_agent_catalog(std::string_view output);

// Runs `<program> catalog` with the allow-listed environment and answers its
// providers; none on any failure (no start, a non-zero exit, no catalogue,
// or no end within the time limit, after which the program is killed).
[[nodiscard]] std::optional<std::vector<CatalogProvider>> probe_agent_catalog(const std::filesystem::path& program,
                                                                              std::chrono::milliseconds limit);

}  // namespace pellora::providers
