/*
 * Answers the page's two file commands, one giving a file's metadata and the other its contents as
 * Base64 text. A call passes through its checks on the calling thread: the path argument, the
 * command name, then the shared scope. What remains may block, so it runs as a task that sends the
 * reply itself. The helpers return either a JSON value or an error sentence, which goes to the
 * page unchanged.
 */
#include "platform/plugins/fs_plugin.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "platform/plugins/plugin_args.hpp"
#include "platform/tasks.hpp"

namespace pellora::platform {

using nlohmann::ordered_json;

namespace {

// Whole milliseconds, with the rest of the nanoseconds cut off: 12 s and 345678901 ns give 12345.
// A time of exactly zero becomes null rather than 1970.
ordered_json millis(const struct timespec& time) {
    if (time.tv_sec == 0 && time.tv_nsec == 0) return nullptr;
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Reads errno, so it must be called straight after the failing system call, before another call
// can change it.
std::string failure_text(const std::string& path) {
    return fmt::format("Could not read {}: {}", path, std::strerror(errno));
}

PluginAnswer stat_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(failure_text(path));
    // stat followed the link to its target, so a second look with lstat is needed to learn whether
    // the path itself is a link. If that look fails, the answer is simply false.
    struct stat link {};
    bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    struct statx extra {};
    ordered_json birth = nullptr;
    // The kernel sets the STATX_BTIME bit only when the file system supplied a creation time, so
    // success alone is not enough. Otherwise birthtime stays null and the rest of the answer still
    // goes out.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &extra) == 0 && (extra.stx_mask & STATX_BTIME))
        birth = static_cast<std::int64_t>(extra.stx_btime.tv_sec) * 1000 + extra.stx_btime.tv_nsec / 1000000;
    // readonly looks at the write bits of owner, group and others, not at what this process may
    // do: 0444 gives true, 0644 false. mode keeps the file type bits as well, so a regular file
    // with 0644 gives 33188.
    return ordered_json{
        {"isFile", S_ISREG(info.st_mode)},
        {"isDirectory", S_ISDIR(info.st_mode)},
        {"isSymlink", is_link},
        {"size", static_cast<std::uint64_t>(info.st_size)},
        {"mtime", millis(info.st_mtim)},
        {"atime", millis(info.st_atim)},
        {"birthtime", birth},
        {"readonly", (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0},
        {"mode", info.st_mode},
    };
}

PluginAnswer read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(failure_text(path));
    struct stat info {};
    // Opening a folder for reading succeeds on Linux, so it has to be recognised here to get a
    // clear message. Asking the descriptor rather than the path describes exactly what was opened.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::unexpected(fmt::format("Could not read {}: it is a folder", path));
    }
    auto read = core::read_descriptor(fd);
    ::close(fd);
    if (!read) return std::unexpected(fmt::format("Could not read {}: {}", path, read.error().message()));
    return ordered_json(core::encode_base64(*read));
}

}  // namespace

FsPlugin::FsPlugin(std::shared_ptr<FsScope> scope) : m_scope(std::move(scope)) {}

void FsPlugin::call(std::string_view command, const nlohmann::json& args, PluginReply reply) {
    auto path = string_arg(args, "path");
    if (!path) return reply(std::unexpected(path.error()));
    if (command != "stat" && command != "read_file")
        return reply(std::unexpected(fmt::format("Unknown fs command {}.", command)));
    if (!m_scope->allows(*path))
        return reply(std::unexpected(fmt::format("Reading {} is not allowed: choose the file again.", *path)));
    // The task can outlive this call, so it owns copies of the command and path; the string_view
    // would point into the caller's memory. The reply moves along and is used once, inside the
    // task.
    run_blocking([command = std::string(command), path = *path, reply = std::move(reply)] {
        reply(command == "stat" ? stat_file(path) : read_whole_file(path));
    });
}

}  // namespace pellora::platform
