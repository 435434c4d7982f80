/*
 * Records at which output offset a terminal changed size, saves that list as JSON after each
 * change and reads it back for a saved scrollback. In memory and on disk, offsets count from the
 * start of the run's output stream, and sizes_since turns them into offsets from a chosen point.
 * m_lock guards the list and the file start, and save runs with it held. A failed save is silent
 * and leaves the list in memory usable.
 */
#include "sessions/terminals/screen_sizes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/random.hpp"
#include "sessions/instructions.hpp"
#include "sessions/terminals/scrollback.hpp"

namespace pellora::sessions {
namespace {

constexpr const char* folder_name = "screens";

std::string file_name(std::string_view agent_id) { return std::string(agent_id) + ".json"; }

// Written whole under a new name and renamed over the old, all inside the
// folder opened without following links.
void write_replacing(int folder, const std::string& name, std::string_view bytes) {
    // The random part and O_EXCL keep two writers off the same temporary file.
    const std::string temp = "." + name + "." + core::random_hex(4) + ".tmp";
    int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const bool written = core::write_all_to(fd, bytes);
    ::close(fd);
    // A failed write or rename removes the temporary file and leaves the earlier sizes in place.
    if (!written || ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) ::unlinkat(folder, temp.c_str(), 0);
}

std::string read_small_file(int folder, const std::string& name) {
    int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buffer[16384];
    // A sizes file stays far below this; anything larger is not ours.
    while (out.size() <= 1024 * 1024) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return out;
}

}  // namespace

// The entry at 0 gives the output a size from its first byte, and the list never stays empty
// afterwards, which resized relies on when it calls back().
ScreenSizes::ScreenSizes(std::filesystem::path session_folder, std::string agent_id, std::uint16_t cols,
                         std::uint16_t rows)
    : m_session_folder(std::move(session_folder)), m_agent_id(std::move(agent_id)), m_sizes{{0, cols, rows}} {
    std::lock_guard lock(m_lock);
    save();
}

void ScreenSizes::resized(std::uint64_t at, std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(m_lock);
    const ScreenSize& last = m_sizes.back();
    if (last.cols == cols && last.rows == rows) return;
    // Nothing was written at the size before: it is simply replaced.
    if (last.at >= at) m_sizes.pop_back();
    m_sizes.push_back({at, cols, rows});
    save();
}

// With sizes set at 0, 700 and 1500 and a new start of 1000, sizes_since yields 0 and 500; adding
// the start back gives 1000 and 1500, stream offsets again. The size set at 700 now stands at
// 1000.
void ScreenSizes::file_starts_at(std::uint64_t start) {
    std::lock_guard lock(m_lock);
    m_file_start = start;
    m_sizes = sizes_since(m_sizes, start);
    for (auto& size : m_sizes) size.at += start;
    save();
}

std::vector<ScreenSize> ScreenSizes::since(std::uint64_t from) const {
    std::lock_guard lock(m_lock);
    return sizes_since(m_sizes, from);
}

void ScreenSizes::save() const {
    if (!is_plain_name(m_agent_id)) return;
    int folder = open_dot_pellora_folder(m_session_folder, folder_name, true);
    if (folder < 0) return;
    nlohmann::json sizes = nlohmann::json::array();
    for (const auto& size : m_sizes) sizes.push_back({size.at, size.cols, size.rows});
    write_replacing(folder, file_name(m_agent_id), nlohmann::json{{"start", m_file_start}, {"sizes", sizes}}.dump());
    ::close(folder);
}

// Expects ascending offsets: an entry at or before `from` replaces what was collected, so the last
// of them remains, at 0. For entries at 0, 100 and 300 and a `from` of 150, the result is the size
// of 100 at 0 and that of 300 at 150.
std::vector<ScreenSize> sizes_since(const std::vector<ScreenSize>& sizes, std::uint64_t from) {
    std::vector<ScreenSize> out;
    for (const auto& size : sizes) {
        if (size.at <= from) out.assign(1, {0, size.cols, size.rows});
        else out.push_back({size.at - from, size.cols, size.rows});
    }
    return out;
}

std::vector<ScreenSize> read_saved_screen_sizes(const std::filesystem::path& session_folder, std::string_view agent_id,
                                                std::uint64_t end, std::uint64_t length) {
    if (!is_plain_name(agent_id)) return {};
    int folder = open_dot_pellora_folder(session_folder, folder_name, false);
    if (folder < 0) return {};
    std::string text = read_small_file(folder, file_name(agent_id));
    ::close(folder);
    // With exceptions off, broken or empty text parses to a discarded value, which fails the
    // object check below.
    auto saved = nlohmann::json::parse(text, nullptr, false);
    if (!saved.is_object() || !saved.contains("start") || !saved["start"].is_number_unsigned() ||
        !saved.contains("sizes") || !saved["sizes"].is_array())
        return {};
    std::vector<ScreenSize> sizes;
    for (const auto& entry : saved["sizes"]) {
        if (!entry.is_array() || entry.size() != 3 || !entry[0].is_number_unsigned() ||
            !entry[1].is_number_unsigned() || !entry[2].is_number_unsigned())
            return {};
        const auto cols = entry[1].get<std::uint64_t>(), rows = entry[2].get<std::uint64_t>();
        // Checked at full width, because the narrowing cast below would turn 65537 into 1.
        if (cols == 0 || rows == 0 || cols > UINT16_MAX || rows > UINT16_MAX) return {};
        sizes.push_back({entry[0].get<std::uint64_t>(), static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)});
    }
    // An `end` below `length` could wrap the unsigned arithmetic below. With a file start of 5000,
    // an end of 1200 and a length of 200, the bytes begin at stream offset 6000.
    if (sizes.empty() || end < length) return {};
    // File offsets are stream offsets less the stream offset of the file's start.
    return sizes_since(sizes, saved["start"].get<std::uint64_t>() + end - length);
}

void remove_saved_screen_sizes(const std::filesystem::path& session_folder, std::string_view agent_id) {
    if (!is_plain_name(agent_id)) return;
    int folder = open_dot_pellora_folder(session_folder, folder_name, false);
    if (folder < 0) return;
    ::unlinkat(folder, file_name(agent_id).c_str(), 0);
    ::close(folder);
}

nlohmann::json screen_sizes_json(const std::vector<ScreenSize>& sizes) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& size : sizes) out.push_back({{"at", size.at}, {"cols", size.cols}, {"rows", size.rows}});
    return out;
}

}  // namespace pellora::sessions
