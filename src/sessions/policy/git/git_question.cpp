#include "sessions/policy/git/git_question.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "sessions/terminals/agent_env.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

// A rev-parse takes milliseconds; this is for a git that would never end.
constexpr auto question_limit = std::chrono::seconds(5);

// What the agent gives every git its commands run (the last only to lines
// the allowlist lets through): asked with the same, git reads the
// repository as the line's own git will.
constexpr std::pair<const char*, const char*> agent_git_settings[] = {
    {"core.fsmonitor", "false"}, {"core.pager", "cat"}, {"diff.ignoreSubmodules", "all"}};

std::vector<std::string> question_environment() {
    std::vector<std::string> env;
    long count = 0;
    for (auto& entry : app_environment(StripLeaks::Yes)) {
        std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        if (name == "GIT_OPTIONAL_LOCKS") continue;
        if (name == "GIT_CONFIG_COUNT") {
            count = std::max(0L, std::strtol(entry.c_str() + name.size() + 1, nullptr, 10));
            continue;
        }
        env.push_back(std::move(entry));
    }
    env.emplace_back("GIT_OPTIONAL_LOCKS=0");
    for (const auto& [key, value] : agent_git_settings) {
        env.push_back("GIT_CONFIG_KEY_" + std::to_string(count) + "=" + key);
        env.push_back("GIT_CONFIG_VALUE_" + std::to_string(count) + "=" + value);
        ++count;
    }
    env.push_back("GIT_CONFIG_COUNT=" + std::to_string(count));
    return env;
}

struct Finished {
    std::string out;
    int status = 0;
    bool in_time = true;
};

// Reads both outputs to their end (the error output only so git never
// waits on it), then reaps git; stops it where it takes too long.
Finished finish(const platform::PipedChild& child) {
    Finished finished;
    const auto deadline = std::chrono::steady_clock::now() + question_limit;
    pollfd fds[2] = {{child.stdout_fd, POLLIN, 0}, {child.stderr_fd, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            finished.in_time = false;
            ::killpg(child.pid, SIGKILL);
            break;
        }
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        for (auto& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                fd.fd = -1;
                --open;
            } else if (fd.fd == child.stdout_fd) {
                finished.out.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    ::close(child.stdout_fd);
    ::close(child.stderr_fd);
    while (::waitpid(child.pid, &finished.status, 0) < 0 && errno == EINTR) {
    }
    return finished;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) return {};  // a line cut short is no answer
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

GitAnswer unknown(std::string why) { return {GitAnswer::Kind::Unknown, {}, std::move(why)}; }

// The answers kept on this thread while a `GitAnswersKept` lives.
thread_local GitAnswersKept::Answers* kept = nullptr;

}  // namespace

std::optional<platform::PipedChildSpec> repository_question(const fs::path& folder, std::span<const std::string> entered) {
    const char* path = std::getenv("PATH");
    auto git = core::find_executable_on_path(path ? path : "", "git");
    if (!git) return std::nullopt;
    platform::PipedChildSpec spec{*git, {"-C", folder.string()}, question_environment()};
    for (const auto& word : entered) spec.args.insert(spec.args.end(), {"-C", word});
    spec.args.insert(spec.args.end(),
                     {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir", "--show-toplevel"});
    return spec;
}

GitAnswer ask_git(const platform::PipedChildSpec& question) {
    auto child = platform::spawn_piped_child(question);
    if (!child) return unknown("it couldn’t be started: " + child.error().message());
    Finished finished = finish(*child);
    if (!finished.in_time) return unknown("it didn’t answer within 5 seconds");
    int code = WIFEXITED(finished.status) ? WEXITSTATUS(finished.status) : -1;
    auto lines = lines_of(finished.out);
    // git stops on the first option it can't answer: a repository without
    // a work tree prints its folders and then stops at the last one.
    if (code == 0 && lines.size() == 3) return {GitAnswer::Kind::Repository, {lines[0], lines[1], fs::path(lines[2])}, {}};
    if (code == 128 && lines.size() == 2) return {GitAnswer::Kind::Repository, {lines[0], lines[1], std::nullopt}, {}};
    if (code == 128 && finished.out.empty()) return {GitAnswer::Kind::NoRepository, {}, {}};
    return unknown(code < 0 ? "it was ended by a signal" : "it answered something else than folders");
}

GitAnswer ask_git_for_repository(const fs::path& folder, std::span<const std::string> entered) {
    auto key = std::pair(folder, std::vector<std::string>(entered.begin(), entered.end()));
    if (kept)
        if (auto found = kept->find(key); found != kept->end()) return found->second;
    auto question = repository_question(folder, entered);
    GitAnswer answer = question ? ask_git(*question) : unknown("git isn’t on the app’s PATH");
    if (kept) kept->emplace(std::move(key), answer);
    return answer;
}

GitAnswersKept::GitAnswersKept() {
    if (kept) return;  // an outer one keeps them already
    m_answers = std::make_unique<Answers>();
    kept = m_answers.get();
}

GitAnswersKept::~GitAnswersKept() {
    if (m_answers) kept = nullptr;
}

}  // namespace pellora::sessions
