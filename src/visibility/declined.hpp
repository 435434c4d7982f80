#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "visibility/visibility_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// One declined change for one of its checks.
struct DeclinedItem {
    std::string check_id;
    std::string file;
    std::uint64_t at = 0;
    std::string snapshot_id;
    std::string change_id;

    bool operator==(const DeclinedItem&) const = default;
};

// The file's text: two-space pretty JSON, keys in declared order, no final
// line feed.
[[nodiscard]] std::string render_declined_file(const std::vector<DeclinedItem>& items);

// The items of a file's text; none when it isn't a valid declined file.
[[nodiscard]] std::optional<std::vector<DeclinedItem>> parse_declined_file(std::string_view text);

// The project's declined items, oldest first; empty for anything missing or
// damaged. Never fails.
[[nodiscard]] std::vector<DeclinedItem> load_declined(const std::filesystem::path& data_dir,
                                                      std::string_view project_id);

// Writes declined.json whole. A file there that can't be read as one is
// first kept as declined.json.invalid-<ms> (a failed copy fails the write),
// so the person's earlier declines are never dropped without a trace.
[[nodiscard]] std::expected<void, std::string> save_declined(const std::filesystem::path& data_dir,
                                                             std::string_view project_id,
                                                             const std::vector<DeclinedItem>& items);

// Adds the items, each replacing an earlier one of the same check and file.
// Call under visibility_lock.
[[nodiscard]] std::expected<void, std::string> append_declined(const std::filesystem::path& data_dir,
                                                               std::string_view project_id,
                                                               const std::vector<DeclinedItem>& items);

// Drops the items of the passing checks; answers how many went.
[[nodiscard]] VisibilityResult<std::uint64_t> visibility_prune_declined(const sessions::SessionRuntime& rt,
                                                                        std::string_view project_id,
                                                                        const std::vector<std::string>& passing);

}  // namespace pellora::visibility
