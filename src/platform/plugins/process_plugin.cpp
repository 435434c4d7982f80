/*
 * Restarts the program by replacing the running process image, so the process id stays the same.
 * The constructor keeps the executable path and the start arguments without their links. A restart
 * first checks that the file can be executed, then runs the exit work, marks the open descriptors
 * and calls execv. Only a failure returns to the caller with an answer.
 */
#include "platform/plugins/process_plugin.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/plugins/deep_link_plugin.hpp"
#include "platform/processes/exec_strings.hpp"

namespace pellora::platform {
namespace {

// Nothing this process opened may leak into the new image: the
// single-instance lock in particular must be free for it.
void close_on_exec_everything() {
    // With an error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = std::atoi(entry.path().filename().c_str());
        // Descriptors 0 to 2 stay open for the new image. The others are marked, not closed, so
        // they keep working if execv fails.
        if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

}  // namespace

ProcessPlugin::ProcessPlugin(std::filesystem::path executable, std::vector<std::string> args,
                             std::function<void()> before_restart)
    : m_executable(std::move(executable)), m_before_restart(std::move(before_restart)) {
    // Must run before the loop, which moves the strings out of args.
    auto links = DeepLinkPlugin::links_in(args);
    for (auto& arg : args)
        if (std::ranges::find(links, arg) == links.end()) m_args.push_back(std::move(arg));
}

void ProcessPlugin::call(std::string_view command, const nlohmann::json&, PluginReply reply) {
    if (command != "restart") return reply(std::unexpected(fmt::format("Unknown process command {}.", command)));
    // Tested before the exit work below, which should not run for a restart that is already known
    // to be impossible.
    if (::access(m_executable.c_str(), X_OK) != 0)
        return reply(std::unexpected(fmt::format("Cannot restart {}: {}", m_executable.string(), std::strerror(errno))));
    if (m_before_restart) m_before_restart();
    // The argument array has to stay alive until execv, which reads it through raw pointers.
    auto argv = command_line(m_executable, m_args);
    close_on_exec_everything();
    ::execv(m_executable.c_str(), argv.data());
    // Reached only when execv failed, since a successful one does not return.
    reply(std::unexpected(fmt::format("Cannot restart {}: {}", m_executable.string(), std::strerror(errno))));
}

}  // namespace pellora::platform
