#include "confinement/personal_ignore.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/processes/piped_child.hpp"

namespace fs = std::filesystem;

namespace pellora::agent {
namespace {

constexpr std::size_t most_patterns = 1 << 20;

std::optional<std::string> value_of(const std::map<std::string, std::string>& env, const char* name) {
    auto found = env.find(name);
    if (found == env.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

// What `git config --global` answers for core.excludesFile, as a path
// (~ expanded): the value, "" where the person's settings don't set it, or
// nothing where git couldn't say (missing, broken settings, too slow).
std::optional<std::string> global_excludes_setting(const fs::path& git, const std::map<std::string, std::string>& env) {
    std::vector<std::string> child_env = {"LC_ALL=C"};
    for (const char* name : {"HOME", "PATH", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL"})
        if (auto value = value_of(env, name)) child_env.push_back(std::string(name) + "=" + *value);
    // From the root folder, where no repository's settings count.
    auto child = platform::spawn_piped_child(
        {git, {"-C", "/", "config", "--global", "--includes", "--type=path", "--get", "core.excludesFile"}, child_env});
    if (!child) return std::nullopt;
    ::close(child->stderr_fd);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool late = false;
    for (char buffer[4096];;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{child->stdout_fd, POLLIN, 0};
        int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            // An include naming a pipe nothing writes to would hold it forever.
            late = true;
            ::kill(-child->pid, SIGKILL);
            break;
        }
        ssize_t n = ::read(child->stdout_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(child->stdout_fd);
    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late || !WIFEXITED(status)) return std::nullopt;
    if (WEXITSTATUS(status) == 1) return std::string();  // not set
    if (WEXITSTATUS(status) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// What identifies the person's global settings as they are now: where git
// finds them and each file's identity, size and time of change.
std::string settings_state(const fs::path& git, const std::map<std::string, std::string>& env) {
    std::string state = git.string();
    std::vector<fs::path> files;
    if (auto global = value_of(env, "GIT_CONFIG_GLOBAL")) files.emplace_back(*global);
    else if (auto home = value_of(env, "HOME")) files.push_back(fs::path(*home) / ".gitconfig");
    if (auto config = value_of(env, "XDG_CONFIG_HOME")) files.push_back(fs::path(*config) / "git" / "config");
    else if (auto home = value_of(env, "HOME")) files.push_back(fs::path(*home) / ".config" / "git" / "config");
    for (const auto& file : files) {
        struct stat info {};
        state += "\n" + file.string();
        if (::stat(file.c_str(), &info) == 0)
            state += " " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + " " + std::to_string(info.st_size) +
                     " " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return state;
}

// git's answer, asked again only once the person's settings files changed
// (a file they include changing alone goes unseen until then): a git run
// costs more than all else a command's confinement takes to prepare.
std::optional<std::string> remembered_excludes_setting(const fs::path& git, const std::map<std::string, std::string>& env) {
    static std::mutex lock;
    static std::optional<std::pair<std::string, std::optional<std::string>>> last;
    const std::string state = settings_state(git, env);
    std::lock_guard guard(lock);
    if (!last || last->first != state) last.emplace(state, global_excludes_setting(git, env));
    return last->second;
}

}  // namespace

std::optional<std::string> personal_ignore_patterns(const fs::path& git, const std::map<std::string, std::string>& env) {
    auto setting = remembered_excludes_setting(git, env);
    if (!setting) return std::nullopt;
    fs::path file = *setting;
    if (setting->empty()) {
        auto config = value_of(env, "XDG_CONFIG_HOME");
        auto home = value_of(env, "HOME");
        if (config && fs::path(*config).is_absolute()) file = fs::path(*config) / "git" / "ignore";
        else if (home) file = fs::path(*home) / ".config" / "git" / "ignore";
    }
    // git would read a relative one from wherever it runs.
    if (!file.is_absolute()) return std::nullopt;
    // Not waiting on a pipe that takes the file's place.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> patterns;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= most_patterns) {
        std::string text;
        char buffer[16384];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= most_patterns)
            text.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 && text.size() <= most_patterns) patterns = std::move(text);
    }
    ::close(fd);
    return patterns;
}

}  // namespace pellora::agent
