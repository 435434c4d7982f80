/*
 * Holds the commands that list, rename, describe and reveal sessions, together with the text
 * cleaning and folder measuring they need. A command first looks for the session among the open
 * ones and uses the record in memory under meta_lock; otherwise it loads the record from disk.
 * Rename and the scan for leftover studios also take lifecycle_lock, which keeps a close or
 * discard from running in between. Slow work on the disk is done on copies, outside the table and
 * record locks.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "sessions/process_tree.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/session_load.hpp"
#include "skills/skill_folder.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::sessions {
namespace {

// Length of the Unicode white space character at the start (or end) of s, 0 when none.
std::size_t space_at_start(std::string_view s) {
    // Each entry is one whole UTF-8 sequence of two or three bytes, so the length returned always
    // removes a complete character.
    static constexpr std::string_view multi[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    if (s.empty()) return 0;
    char c = s.front();
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto m : multi)
        if (s.starts_with(m)) return m.size();
    return 0;
}

std::size_t space_at_end(std::string_view s) {
    // Tries the last one, two and three bytes and accepts a tail only if a space character fills
    // it exactly. For " x" the one-byte tail "x" gives 0 and the two-byte tail " x" gives 1, not
    // 2, so nothing is cut.
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        if (space_at_start(tail) == len) return len;
    }
    return 0;
}

// Each loop removes one character per pass and ends when its helper returns 0. A text of nothing
// but spaces is emptied by the first loop, and the second then stops at once because an empty text
// gives 0.
std::string unicode_trim(std::string_view s) {
    while (std::size_t n = space_at_start(s)) s.remove_prefix(n);
    while (std::size_t n = space_at_end(s)) s.remove_suffix(n);
    return std::string(s);
}

// Counts files and folders alike, without going deeper; a folder that cannot be opened counts as
// 0.
std::size_t count_entries(const fs::path& dir) {
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) return 0;
    std::size_t count = 0;
    while (dirent* entry = ::readdir(handle)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(handle);
    return count;
}

// Adds up the lengths of all files below top, using a list of folders still to visit instead of
// recursion. A file of 100 bytes and one of 50 in a subfolder give 150; the folders' own sizes are
// left out.
std::uint64_t folder_size(const fs::path& top) {
    std::uint64_t total = 0;
    std::vector<fs::path> stack = {top};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        DIR* handle = ::opendir(dir.c_str());
        // A folder that cannot be opened is passed over, so the total covers what could be read.
        if (!handle) continue;
        while (dirent* entry = ::readdir(handle)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            fs::path path = dir / std::string(name);
            struct stat info {};
            // lstat looks at a link itself, so links are never followed: the walk cannot leave the
            // folder or run in a circle. An entry that vanished since the listing is skipped.
            if (::lstat(path.c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode)) stack.push_back(std::move(path));
            else total += static_cast<std::uint64_t>(info.st_size);
        }
        ::closedir(handle);
    }
    return total;
}

// Shows the folder in the desktop's file manager; without one, opens it.
core::CommandResult<void> reveal_folder(const fs::path& folder) {
    // Tries the file manager over the session bus first, and starts xdg-open when there is no bus,
    // no URI or no reply. The error of the first attempt is dropped, because only the fallback
    // decides the result.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
        if (uri) {
            // The closing null marks the end of the list for the "^as" format.
            const gchar* uris[] = {uri, nullptr};
            // The call takes over the floating parameter value, so only the reply has to be
            // released. It blocks for at most 5000 ms.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            // Can be freed here because "^as" copied the text into the parameters.
            g_free(uri);
            if (reply) {
                g_variant_unref(reply);
                g_object_unref(bus);
                return {};
            }
        }
        g_object_unref(bus);
    }
    // Set when either the connection or the call failed, and still null when only the URI could
    // not be made.
    if (error) g_error_free(error);

    // The arguments go to the program directly and not through a shell, so a path with spaces
    // stays one argument.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(folder.c_str()), nullptr};
    gint status = 0;
    GError* spawn_error = nullptr;
    // Waits until xdg-open ends. A false result means that it could not be started; how it ended
    // is in status.
    gboolean ran = g_spawn_sync(nullptr, argv, nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                         G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, nullptr, nullptr, &status, &spawn_error);
    if (!ran) {
        std::string text = spawn_error ? spawn_error->message : "xdg-open could not be started";
        if (spawn_error) g_error_free(spawn_error);
        return std::unexpected(core::command_error("internal", text));
    }
    GError* exit_error = nullptr;
    // The status is the raw wait status, so this call has to interpret it; a non-zero exit or a
    // signal becomes an error.
    if (!g_spawn_check_wait_status(status, &exit_error)) {
        std::string text = exit_error ? exit_error->message : "xdg-open failed";
        if (exit_error) g_error_free(exit_error);
        return std::unexpected(core::command_error("internal", text));
    }
    return {};
}

}  // namespace

core::CommandResult<ProjectInfo> decode_project_info(const json& value) {
    if (!value.is_object()) return std::unexpected(core::command_error("usage", "The project must be an object."));
    ProjectInfo info;
    // Pairs each key with the member it fills, so one loop handles all six. A missing key leaves
    // its member empty and unknown keys are not looked at.
    const std::pair<const char*, std::string*> fields[] = {
        {"id", &info.id},       {"name", &info.name},   {"description", &info.description},
        {"audience", &info.audience}, {"voice", &info.voice}, {"website", &info.website},
    };
    for (const auto& [key, slot] : fields) {
        auto it = value.find(key);
        if (it == value.end()) continue;
        // A null is not a text either: {"id": "p1", "voice": null} is refused with an error that
        // names `voice`.
        if (!it->is_string())
            return std::unexpected(core::command_error("usage", fmt::format("The project's `{}` must be a text.", key)));
        *slot = it->get<std::string>();
    }
    return info;
}

std::string clean_line_text(std::string_view text, std::size_t limit) {
    // Trimming comes before the cut, so leading spaces do not use up the limit: with a limit of 3,
    // "  abcd" becomes "abc".
    return core::first_chars(core::sanitize_text(unicode_trim(text), core::Newlines::ToSpace), limit);
}

core::CommandResult<std::string> clean_session_name(std::string_view name) {
    std::string cleaned = clean_line_text(name, 120);
    // Tested after the cleaning, so a name made only of spaces is refused too.
    if (cleaned.empty()) return std::unexpected(core::command_error("usage", "A session needs a name."));
    return cleaned;
}

core::CommandResult<json> sessions_list_body(SessionRuntime& rt, std::string_view user_id, std::string_view project_id) {
    std::map<std::string, std::shared_ptr<OpenSession>> open;
    {
        std::lock_guard lock(rt.open_sessions_lock);
        // A copy of the table, so the walk over the disk below runs without the lock while the
        // shared pointers keep the sessions alive.
        open = rt.open_sessions;
    }
    std::vector<std::pair<fs::path, SessionMeta>> found;
    owned_session_records(rt.data_dir, user_id, project_id,
                          [&](fs::path folder, SessionMeta meta) { found.emplace_back(std::move(folder), std::move(meta)); });
    // Most recently active first; sessions with equal times keep the order of the folder listing.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.second.last_active_at > b.second.last_active_at; });
    json items = json::array();
    for (const auto& [folder, meta] : found) {
        if (auto it = open.find(meta.id); it != open.end()) {
            // The record in memory replaces the one read from disk, and the lock keeps it from
            // changing while the row is built.
            std::lock_guard lock(it->second->meta_lock);
            items.push_back(session_list_entry(it->second->meta, it->second.get()));
        } else {
            items.push_back(session_list_entry(meta, nullptr));
        }
    }
    return json{{"items", std::move(items)}, {"dataDir", (rt.data_dir / "sessions").string()}};
}

core::CommandResult<json> session_rename_body(SessionRuntime& rt, std::string_view session_id, std::string_view user_id,
                                              std::string_view name) {
    // Close and discard take the same lock, so the session cannot leave the table or lose its
    // folder between the lookup and the save.
    std::lock_guard lifecycle(rt.lifecycle_lock);
    if (auto open = lookup_open_session(rt, session_id)) {
        const auto& session = *open;
        {
            std::lock_guard lock(session->meta_lock);
            // Ownership is checked before the name in both branches, so a stranger gets not_found
            // whatever name was sent.
            PELLORA_TRY_VOID(check_session_owner(session->meta, user_id, std::nullopt));
        }
        std::string cleaned = PELLORA_TRY(clean_session_name(name));
        {
            std::lock_guard lock(session->meta_lock);
            // Keeps the old name at hand in case the save fails.
            std::string before = std::exchange(session->meta.name, cleaned);
            if (auto saved = save_session_meta(*session, session->meta); !saved) {
                // Back to the name session.json holds, saved again for every
                // reader of the record, so the person is never shown a name
                // that the next start would not read.
                session->meta.name = std::move(before);
                (void)save_session_meta(*session, session->meta);
                // Reports the first failure, whatever came of saving the old name again.
                return std::unexpected(core::io_error_value(saved.error()));
            }
        }
        return json{{"name", cleaned}};
    }
    // Not open, so there is no record in memory: the stored one is loaded, changed and written
    // back whole.
    auto loaded = PELLORA_TRY(load_owned_session(rt.data_dir, session_id, user_id, std::nullopt));
    std::string cleaned = PELLORA_TRY(clean_session_name(name));
    loaded.meta.name = cleaned;
    if (auto written = write_session_json(loaded.folder, loaded.meta); !written)
        return std::unexpected(core::io_error_value(written.error()));
    return json{{"name", cleaned}};
}

core::CommandResult<json> session_details_body(SessionRuntime& rt, std::string_view session_id,
                                               std::string_view user_id) {
    fs::path folder;
    SessionMeta meta;
    std::size_t running = 0;
    if (auto open = lookup_open_session(rt, session_id)) {
        {
            std::lock_guard lock((*open)->meta_lock);
            // Copied so that the lock is free again before the folder is measured, which can take
            // long.
            meta = (*open)->meta;
        }
        PELLORA_TRY_VOID(check_session_owner(meta, user_id, std::nullopt));
        folder = (*open)->folder;
        // Only an open session can have running agents; for a stored one the count stays 0.
        running = count_live_agents(**open);
    } else {
        auto loaded = PELLORA_TRY(load_owned_session(rt.data_dir, session_id, user_id, std::nullopt));
        folder = std::move(loaded.folder);
        meta = std::move(loaded.meta);
    }
    return json{
        {"id", meta.id},
        {"name", meta.name},
        {"dir", folder.string()},
        {"size", folder_size(folder)},
        {"views", meta.views.size()},
        {"scrollbacks", count_entries(folder / ".pellora" / "scrollback")},
        {"saved", meta.saved.size()},
        {"agents", meta.agents.size()},
        {"running", running},
    };
}

core::CommandResult<json> session_reveal_body(SessionRuntime& rt, std::string_view session_id) {
    auto folder = session_dir(rt.data_dir, session_id);
    if (!folder) return std::unexpected(core::io_error_value(folder.error()));
    std::error_code ec;
    // session_dir checks only the form of the id, so whether the folder exists is tested here.
    // With the error code, a failed lookup counts as missing instead of throwing.
    if (!fs::is_directory(*folder, ec))
        return std::unexpected(core::command_error("not_found", "This session is no longer on this computer."));
    PELLORA_TRY_VOID(reveal_folder(*folder));
    return json(nullptr);
}

core::CommandResult<json> session_dismiss_resume_body(SessionRuntime& rt, std::string_view session_id) {
    // Works only on an open session; for any other the lookup's error is the answer.
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    std::lock_guard lock(session->resumable_lock);
    session->resumable.clear();
    return json(nullptr);
}

void scan_leftover_studios(SessionRuntime& rt) {
    fs::path sessions = rt.data_dir / "sessions";
    DIR* handle = ::opendir(sessions.c_str());
    if (!handle) return;
    // All names are read and the listing is closed first, so no directory handle stays open while
    // studios are being stopped.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(handle)) names.emplace_back(skills::lossy_utf8(entry->d_name));
    ::closedir(handle);
    for (const auto& name : names) {
        // Taken anew for each name, so a waiting close or rename can get in between two folders.
        // While it is held, the answer to whether the session is open cannot be changed by a
        // close.
        std::lock_guard lifecycle(rt.lifecycle_lock);
        if (!is_session_id(name)) continue;
        bool open = false;
        {
            std::lock_guard lock(rt.open_sessions_lock);
            open = rt.open_sessions.contains(name);
        }
        if (!open) stop_leftover_studio(sessions / name);
    }
}

}  // namespace pellora::sessions
