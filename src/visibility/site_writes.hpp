#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::visibility {

// Writes beneath the site folder: every part of a path is opened under the
// folder's descriptor without following links (openat2), so a link put into
// the folder after the checks can't lead a write outside it.
class SiteFolder {
public:
    // The site folder itself, not followed through a link at its last part.
    [[nodiscard]] static std::expected<SiteFolder, std::string> open(const std::filesystem::path& site);
    SiteFolder(SiteFolder&& other) noexcept;
    SiteFolder& operator=(SiteFolder&&) = delete;
    ~SiteFolder();

    // Creates the missing folders on the way to `file`, one level at a time
    // (mkdirat, 0777 less the umask); answers those made, outermost first.
    [[nodiscard]] std::expected<std::vector<std::string>, std::string> make_parents(const std::string& file) const;

    // Whether anything (a link included) is at the path.
    [[nodiscard]] bool exists(const std::string& file) const;

    // The regular file's bytes; none when nothing is there; the system's
    // text for a link, another kind of file or a read failure.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> read(const std::string& file) const;

    // Writes the bytes into "." + name + ".pellora-<8 hex>" (O_EXCL |
    // O_NOFOLLOW) beside the file, gives it the permission bits of the file
    // it replaces, and renames it over the file.
    [[nodiscard]] std::expected<void, std::string> write_replacing(const std::string& file, std::string_view bytes) const;

    [[nodiscard]] std::expected<void, std::string> remove_file(const std::string& file) const;

    // write_replacing and remove_file for a file that must still hold what
    // the caller checked (bytes whose SHA-256 is `expected_sha256`): it is
    // checked again just before the rename or the removal, so an edit saved
    // since the caller's own check is never overwritten. False when the file
    // moved on; nothing was changed then.
    [[nodiscard]] std::expected<bool, std::string> replace_if_unchanged(const std::string& file, std::string_view bytes,
                                                                      std::string_view expected_sha256) const;
    [[nodiscard]] std::expected<bool, std::string> remove_if_unchanged(const std::string& file,
                                                                     std::string_view expected_sha256) const;

    // Removes the temporaries write_replacing left beside the file when it
    // was cut short (a kill between creating one and renaming it).
    void remove_temporaries(const std::string& file) const;
    // Only an empty folder goes.
    void remove_empty_folder(const std::string& folder) const;

private:
    explicit SiteFolder(int fd) : m_fd(fd) {}
    // The descriptor of the file's parent folder, opened beneath the site.
    [[nodiscard]] std::expected<int, std::string> open_parent(const std::string& file) const;
    // Whether the regular file at the path holds bytes of that SHA-256.
    [[nodiscard]] bool holds(const std::string& file, std::string_view sha256) const;
    // write_replacing's steps; `unchanged`, when given, is asked just before
    // the rename, and a no stops it (answered as false).
    [[nodiscard]] std::expected<bool, std::string> replace(const std::string& file, std::string_view bytes,
                                                         std::optional<std::string_view> unchanged_sha256) const;
    int m_fd = -1;
};

// Equal byte for byte, or part by part (repeated and trailing separators
// and "." parts make no difference).
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace pellora::visibility
