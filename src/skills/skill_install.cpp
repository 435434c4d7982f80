/*
 * Installs a checked skill by writing its files to a staging folder inside the skills folder and
 * then renaming that folder into place. The rename call is passed in, and its flags choose between
 * placing a new skill and exchanging it with an installed one; if the flags aren't supported,
 * plain renames do the work in two steps. Leftovers of interrupted installs are known by their
 * name prefixes, and settle_cut_installs removes them.
 */
#include "skills/skill_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/random.hpp"
#include "platform/open_beneath.hpp"
#include "skills/skill_scopes.hpp"

namespace fs = std::filesystem;

namespace pellora::skills {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Tests each component by itself, so "a/b.txt" passes while "../x", "a//b" and "/x" fail. The
// leading slash matters: joining an absolute path to staging would replace staging altogether.
bool is_inside_skill(const std::string& path) {
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        if (!is_safe_file_name(std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos
                                                                                               : slash - start)))
            return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::expected<void, std::string> write_new_file(const fs::path& file, const std::string& bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(errno_text(errno));
    for (std::size_t done = 0; done < bytes.size();) {
        // write may take fewer bytes than offered, so the loop carries on from what was done.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close can overwrite errno.
            int error = errno;
            ::close(fd);
            return std::unexpected(errno_text(error));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return std::unexpected(errno_text(errno));
    return {};
}

std::expected<void, std::string> fill_staging(const fs::path& staging, const ReadySkill& skill) {
    for (const auto& [path, bytes] : skill.files) {
        if (!is_inside_skill(path)) return std::unexpected(fmt::format("{}: not a path inside the skill", path));
        fs::path target = staging / path;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
        if (auto written = write_new_file(target, bytes); !written) return written;
    }
    return {};
}

// For file systems that can't exchange two names: the old copy steps aside
// first, so for a moment there is no skill folder.
std::expected<void, std::string> swap_in_two_steps(const fs::path& skills_dir, const fs::path& staging,
                                                   const fs::path& target, RenameFn rename) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
        if (rename(staging.c_str(), target.c_str(), 0) != 0) return std::unexpected(errno_text(errno));
        return {};
    }
    fs::path old = skills_dir / fmt::format(".old-{}-{}", target.filename().string(), core::random_hex(4));
    if (rename(target.c_str(), old.c_str(), 0) != 0) return std::unexpected(errno_text(errno));
    if (rename(staging.c_str(), target.c_str(), 0) != 0) {
        // Kept before the restoring rename, which may change errno.
        int error = errno;
        // Put the earlier copy back: a failed install leaves the skill as it was.
        (void)rename(old.c_str(), target.c_str(), 0);
        return std::unexpected(errno_text(error));
    }
    std::error_code ignored;
    // The new skill is already in place, so a failed removal isn't an error; the ".old-" prefix
    // lets settle_cut_installs find the folder later.
    fs::remove_all(old, ignored);
    return {};
}

// One step either way: a new skill is renamed into place (never over a
// folder that appeared meanwhile); an installed one trades places with the
// staging folder, which then holds the old copy and is removed.
std::expected<void, std::string> swap_in(const fs::path& skills_dir, const fs::path& staging, const std::string& name,
                                         RenameFn rename) {
    fs::path target = skills_dir / name;
    struct stat info {};
    const bool installed = ::lstat(target.c_str(), &info) == 0;
    if (rename(staging.c_str(), target.c_str(), installed ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
        std::error_code ignored;
        if (installed) fs::remove_all(staging, ignored);
        return {};
    }
    // EINVAL is how renameat2 reports flags the file system doesn't support. Other errors, such as
    // EEXIST when the target has just appeared, are final.
    if (errno != EINVAL) return std::unexpected(errno_text(errno));
    return swap_in_two_steps(skills_dir, staging, target, rename);
}

// Must match the names built in install_skill_files and swap_in_two_steps.
bool is_cut_install_name(std::string_view name) { return name.starts_with(".install-") || name.starts_with(".old-"); }

}  // namespace

std::expected<void, std::string> install_skill_files(const fs::path& skills_dir, const ReadySkill& skill,
                                                     RenameFn rename) {
    if (auto root = ensure_real_folder(skills_dir.parent_path()); !root) return root;
    if (auto folder = ensure_real_folder(skills_dir); !folder) return folder;
    // Staging sits beside the target because rename can't cross file systems. skill.name goes into
    // the path as it stands, so it must already have passed is_skill_name.
    fs::path staging = skills_dir / fmt::format(".install-{}-{}", skill.name, core::random_hex(4));
    if (::mkdir(staging.c_str(), 0777) != 0) return std::unexpected(errno_text(errno));
    auto done = fill_staging(staging, skill);
    if (done) done = swap_in(skills_dir, staging, skill.name, rename);
    if (!done) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    }
    return done;
}

// Returns 0, or -1 with errno set, which swap_in reads to decide on the two-step way.
int rename_with_flags(const char* from, const char* to, unsigned int flags) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// Must not run during an install into the same folder, whose live staging folder carries the same
// prefix.
void settle_cut_installs(const fs::path& skills_dir) {
    auto folder = platform::open_folder_no_follow(skills_dir);
    if (!folder) return;
    std::error_code error;
    for (fs::directory_iterator it(skills_dir, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // The result is ignored so that one stubborn folder doesn't keep the others from being
        // removed.
        if (is_cut_install_name(name)) (void)platform::remove_tree_at(*folder, name);
    }
    ::close(*folder);
}

}  // namespace pellora::skills
