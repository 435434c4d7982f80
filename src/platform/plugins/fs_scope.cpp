/*
 * Keeps two lists of what may be read, single files and whole folders, and tests paths against
 * them. Both lists are loaded from a JSON file on construction and written back after each
 * addition. One mutex guards them: the public methods take it, while add and save expect it to be
 * held already. Files are compared by normalised text, folders by their resolved location, so
 * entries must be stored in the same form that allows looks for.
 */
#include "platform/plugins/fs_scope.hpp"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/json_helpers.hpp"

namespace pellora::platform {
namespace {

namespace fs = std::filesystem;

// weakly_canonical follows links in the part of the path that exists and tidies the rest as text,
// so a file not yet present still gets a result. On an error only the textual tidying remains.
std::string resolved(const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal().string() : full.string();
}

}  // namespace

FsScope::FsScope(fs::path store_file) : m_store_file(std::move(store_file)) {
    auto text = core::read_text_file(m_store_file, core::max_json_bytes);
    if (!text) return;
    auto parsed = core::parse_bounded_json_or_discarded(*text);
    // value() throws on anything but an object, so this test must come first. The two lists are
    // then read independently, and an unusable one leaves the other intact.
    if (!parsed.is_object()) return;
    if (auto files = core::json_string_list(parsed.value("files", nlohmann::json()))) m_files = *files;
    if (auto folders = core::json_string_list(parsed.value("folders", nlohmann::json()))) m_folders = *folders;
}

void FsScope::add(std::vector<std::string>& list, const std::vector<fs::path>& paths) {
    for (const auto& path : paths) {
        if (!path.is_absolute()) continue;
        // The address of the list tells which form to store. As a file, /a/b/../c.txt becomes
        // /a/c.txt with its links left alone; a folder has its links resolved.
        std::string entry = &list == &m_folders ? resolved(path) : path.lexically_normal().string();
        // Re-adding moves an entry to the newest end, so that what the person
        // uses stays while old entries age out.
        std::erase(list, entry);
        list.push_back(std::move(entry));
    }
    // Trims from the front, where the oldest entries are: with 4098 entries the first 2 go.
    if (list.size() > k_limit) list.erase(list.begin(), list.begin() + static_cast<long>(list.size() - k_limit));
}

void FsScope::allow_files(const std::vector<fs::path>& files) {
    // Held through the save as well, so that two additions cannot write their lists in the wrong
    // order. The mutex is not recursive, so add and save must not lock it again.
    std::lock_guard lock(m_mutex);
    add(m_files, files);
    save();
}

void FsScope::allow_folders(const std::vector<fs::path>& folders) {
    std::lock_guard lock(m_mutex);
    add(m_folders, folders);
    save();
}

bool FsScope::allows(const fs::path& path) const {
    if (!path.is_absolute()) return false;
    std::string normal = path.lexically_normal().string();
    std::lock_guard lock(m_mutex);
    if (std::ranges::find(m_files, normal) != m_files.end()) return true;
    if (m_folders.empty()) return false;
    // Links inside a chosen folder must not lead out of it.
    fs::path real = resolved(path);
    // Compares whole path parts, not text. With the folder /a/docs, /a/docs/x.txt gives x.txt and
    // passes, while /a/docs2/x.txt gives ../docs2/x.txt and is refused. The folder itself gives
    // "." and passes.
    return std::ranges::any_of(m_folders, [&](const std::string& folder) {
        auto rest = real.lexically_relative(folder);
        return !rest.empty() && *rest.begin() != "..";
    });
}

void FsScope::save() const {
    nlohmann::json out{{"files", m_files}, {"folders", m_folders}};
    std::error_code ec;
    // The error is left unused because a folder that could not be made shows up as a failed write
    // just below. That failure is only printed, and the lists in memory stay in force for this
    // run.
    fs::create_directories(m_store_file.parent_path(), ec);
    if (auto written = core::write_file_atomic(m_store_file, core::dump_json(out, 1)); !written)
        std::fprintf(stderr, "Could not save the list of readable files: %s\n", written.error().message().c_str());
}

}  // namespace pellora::platform
