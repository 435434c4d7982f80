#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pellora::sessions {

// The size of a terminal from one point of its output on (`at`, a byte
// offset). Programs lay out what they print for the size they are told, so
// a saved copy reads as the screen did only when it is replayed at the same
// sizes, changed at the same points.
struct ScreenSize {
    std::uint64_t at = 0;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;

    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The sizes one run's output was written at, in offsets of its output
// stream, kept in memory for the live run and in `.pellora/screens/<agent
// id>.json` for its scrollback file, whose first byte sits at `file_start`
// of the stream (0 until the file is trimmed).
class ScreenSizes {
public:
    // A run that starts at this size; the file of an earlier run is replaced.
    ScreenSizes(std::filesystem::path session_folder, std::string agent_id, std::uint16_t cols, std::uint16_t rows);

    void resized(std::uint64_t at, std::uint16_t cols, std::uint16_t rows);
    // The scrollback file was trimmed: it now starts at this stream offset.
    void file_starts_at(std::uint64_t start);
    // The sizes of the stream from `from` on, with offsets counted from it.
    [[nodiscard]] std::vector<ScreenSize> since(std::uint64_t from) const;

private:
    void save() const;

    const std::filesystem::path m_session_folder;
    const std::string m_agent_id;
    mutable std::mutex m_lock;
    std::uint64_t m_file_start = 0;
    std::vector<ScreenSize> m_sizes;
};

// The sizes `sizes` (stream offsets) give the bytes from stream offset
// `from` on, counted from it; the size in effect at `from` comes first, at 0.
[[nodiscard]] std::vector<ScreenSize> sizes_since(const std::vector<ScreenSize>& sizes, std::uint64_t from);

// The sizes of a saved scrollback's bytes that end at file offset `end` and
// are `length` long, counted from their first byte; empty when no sizes were
// saved or they cannot be read.
[[nodiscard]] std::vector<ScreenSize> read_saved_screen_sizes(const std::filesystem::path& session_folder,
                                                              std::string_view agent_id, std::uint64_t end,
                                                              std::uint64_t length);

void remove_saved_screen_sizes(const std::filesystem::path& session_folder, std::string_view agent_id);

// [{at, cols, rows}, …] as the terminal view replays them.
[[nodiscard]] nlohmann::json screen_sizes_json(const std::vector<ScreenSize>& sizes);

}  // namespace pellora::sessions
