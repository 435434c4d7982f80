/*
 * Turns the bytes of a zip package into a replaced install folder. The package is unpacked into a
 * hidden folder next to the installed one, checked for its executable, and then swapped in, so a
 * damaged package or a full disk is found while the old folder is still untouched. Entry names and
 * types are checked before anything is written for them. Errors come back as text, and
 * install_update_package removes the staged folder when a step fails. No signature is checked
 * here; the caller must do that first.
 */
#include "platform/updates/update_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/random.hpp"

namespace pellora::platform {

namespace fs = std::filesystem;

namespace {

// Discarding closes the archive without writing anything back, which suits one opened for reading.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The entry's relative path, or nothing when it is absolute, climbs out or
// has empty or dot components.
std::optional<fs::path> safe_relative(std::string_view name) {
    // A backslash is refused outright, since it would otherwise become part of a file name instead
    // of separating folders.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
    // The trailing slash marks a folder entry and is no component of its own: "resources/img/"
    // becomes resources/img.
    if (name.ends_with('/')) name.remove_suffix(1);
    fs::path out;
    while (!name.empty()) {
        auto slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        // Checked part by part, so "a/../b" is refused even though it would stay inside the
        // folder, while a name such as "..a" passes.
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        out /= std::string(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string broken(std::string_view what) { return fmt::format("The update package is damaged: {}.", what); }

std::expected<void, std::string> write_entry(zip_t* archive, zip_uint64_t index, const fs::path& target,
                                             mode_t mode) {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) return std::unexpected(broken(zip_strerror(archive)));
    // O_EXCL makes a second entry with the same name fail instead of overwriting the first, and
    // nothing is written through an existing link.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(fmt::format("Cannot write {}: {}", target.string(), std::strerror(errno)));
    std::vector<char> buffer(1 << 16);
    std::expected<void, std::string> result;
    while (result) {
        zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            result = std::unexpected(broken(zip_file_strerror(file.get())));
            break;
        }
        if (n == 0) break;
        // write may take fewer bytes than asked, so the rest is offered again until the chunk is
        // out. On an error the break leaves this inner loop only; the failed `result` then ends
        // the outer one.
        for (zip_int64_t done = 0; done < n;) {
            ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                result = std::unexpected(fmt::format("Cannot write {}: {}", target.string(), std::strerror(errno)));
                break;
            }
            done += w;
        }
    }
    // Flushing brings out write errors that the system reports late, while the old install folder
    // is still in place.
    if (result && ::fsync(fd) != 0)
        result = std::unexpected(fmt::format("Cannot write {}: {}", target.string(), std::strerror(errno)));
    ::close(fd);
    if (result) ::chmod(target.c_str(), mode);  // the umask does not decide what the package says
    return result;
}

// Sharing the parent folder keeps source and destination on one file system in the usual case,
// which rename needs. For /opt/app and "update" the name is ".app.update-" and a random tail, so a
// leftover from an earlier run does not collide.
std::string hidden_sibling(const fs::path& dir, std::string_view what) {
    return fmt::format(".{}.{}-{}", dir.filename().string(), what, core::random_hex(6));
}

}  // namespace

std::expected<void, std::string> unpack_update_zip(std::string_view bytes, const fs::path& dest) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to take ownership of the buffer, so `bytes` must stay valid until the
    // archive is closed.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) return std::unexpected(broken(zip_error_strerror(&error)));
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        // A successful open hands the source to the archive; after a failed one it is still ours
        // to free.
        zip_source_free(source);
        std::string why = broken(zip_error_strerror(&error));
        zip_error_fini(&error);
        return std::unexpected(why);
    }
    // mkdir fails when `dest` exists, so entries never mix with older files. A failure after this
    // point leaves a partly filled folder for the caller to remove.
    if (::mkdir(dest.c_str(), 0755) != 0)
        return std::unexpected(fmt::format("Cannot create {}: {}", dest.string(), std::strerror(errno)));

    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (!name) return std::unexpected(broken(zip_strerror(archive.get())));
        auto relative = safe_relative(name);
        if (!relative) return std::unexpected(broken(fmt::format("the entry \"{}\" points outside the folder", name)));

        mode_t mode = 0644;
        bool directory = std::string_view(name).ends_with('/');
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755,
        // a regular file with mode 0755. Entries without such a mode keep 0644 and count as
        // folders by their trailing slash alone.
        if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
            mode_t unix_mode = attributes >> 16;
            // A link could lead later entries out of `dest` although their names look harmless.
            if (S_ISLNK(unix_mode))
                return std::unexpected(broken(fmt::format("the entry \"{}\" is a link", name)));
            // Only the permission bits are taken; setuid, setgid and sticky are dropped.
            mode = unix_mode & 0777;
            directory = directory || S_ISDIR(unix_mode);
        }
        const fs::path target = dest / *relative;
        std::error_code made;
        // An archive may list a file without listing its folder, so parents are created as needed.
        fs::create_directories(directory ? target : target.parent_path(), made);
        if (made) return std::unexpected(fmt::format("Cannot create {}: {}", target.string(), made.message()));
        if (directory) continue;
        if (auto written = write_entry(archive.get(), index, target, mode); !written) return written;
    }
    return {};
}

std::expected<void, std::string> install_update_package(std::string_view archive, const fs::path& install_dir,
                                                        std::string_view executable_name) {
    const fs::path parent = install_dir.parent_path();
    const fs::path staged = parent / hidden_sibling(install_dir, "update");
    auto discard_staged = [&] {
        std::error_code ignored;
        fs::remove_all(staged, ignored);
    };
    if (auto unpacked = unpack_update_zip(archive, staged); !unpacked) {
        discard_staged();
        return unpacked;
    }
    std::error_code error;
    // symlink_status does not follow links, so the program itself must be a regular file its owner
    // may execute. A package whose contents sit one folder too deep fails here too.
    auto status = fs::symlink_status(staged / executable_name, error);
    if (error || !fs::is_regular_file(status) || (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
        discard_staged();
        return std::unexpected(fmt::format("The update package holds no program named {}.", executable_name));
    }
    struct stat old_info {};
    // The new folder takes over the old one's permissions in place of the 0755 it was created
    // with.
    if (::stat(install_dir.c_str(), &old_info) == 0) ::chmod(staged.c_str(), old_info.st_mode & 07777);

    // One atomic exchange where the file system offers it; two renames otherwise.
    fs::path old = staged;
    // After the exchange the staged path names the old folder, which is why `old` starts out equal
    // to `staged`.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
        // These two mean that the file system or the kernel lacks the exchange. Other errors would
        // not be cured by plain renames.
        if (errno != EINVAL && errno != ENOSYS) {
            // The text is taken before the cleanup, whose own system calls may change errno.
            std::string why = std::strerror(errno);
            discard_staged();
            return std::unexpected(fmt::format("Cannot replace {}: {}", install_dir.string(), why));
        }
        old = parent / hidden_sibling(install_dir, "old");
        // From here until the second rename no install folder exists under its name, so a failure
        // there has to move the old one back.
        if (::rename(install_dir.c_str(), old.c_str()) != 0) {
            std::string why = std::strerror(errno);
            discard_staged();
            return std::unexpected(fmt::format("Cannot replace {}: {}", install_dir.string(), why));
        }
        if (::rename(staged.c_str(), install_dir.c_str()) != 0) {
            std::string why = std::strerror(errno);
            ::rename(old.c_str(), install_dir.c_str());  // put the old folder back
            discard_staged();
            return std::unexpected(fmt::format("Cannot replace {}: {}", install_dir.string(), why));
        }
    }
    std::error_code ignored;
    fs::remove_all(old, ignored);  // the running program keeps its open files; only names go
    return {};
}

}  // namespace pellora::platform
