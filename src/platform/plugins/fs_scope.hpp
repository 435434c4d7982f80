#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace pellora::platform {

// The files the page may read through the fs plug-in: only what the native
// side itself handed out (chosen in its open dialog or dropped on the window),
// so that a script in the page cannot read any other file of the person.
// Kept in a small JSON file in the data folder, so that the places the
// interface remembers still read after a restart. Thread-safe.
class FsScope {
public:
    // `store_file` holds the list; a missing or damaged file starts empty.
    explicit FsScope(std::filesystem::path store_file);

    // Adds files (a chosen or dropped file) or folders (a chosen folder: every
    // file below it). Relative paths are ignored. Saved at once.
    void allow_files(const std::vector<std::filesystem::path>& files);
    void allow_folders(const std::vector<std::filesystem::path>& folders);

    [[nodiscard]] bool allows(const std::filesystem::path& path) const;

    // The most entries kept; the oldest go first.
    static constexpr std::size_t k_limit = 4096;

private:
    void add(std::vector<std::string>& list, const std::vector<std::filesystem::path>& paths);
    void save() const;

    std::filesystem::path m_store_file;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_files;    // lexically normal absolute paths
    std::vector<std::string> m_folders;  // resolved (canonical) paths
};

}  // namespace pellora::platform
