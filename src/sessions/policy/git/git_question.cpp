#include "sessions/policy/git/git_question.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/processes/executable_path.hpp"
#include "sessions/policy/git/pipe_wait.hpp"
#include "sessions/terminals/agent_env.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

// A rev-parse takes milliseconds; this is for a git that would never end.
constexpr auto question_limit = std::chrono::seconds(5);
// How often a git that hasn't answered yet is looked at for a wait on a pipe.
constexpr auto look_every = std::chrono::milliseconds(10);
// pellora-git-question's own failure to run git confined; it says why on
// the error output after its name, of which this much is kept.
constexpr int launcher_failed = 125;
constexpr std::size_t kept_error = 4096;
constexpr std::string_view launcher_prefix = "pellora-git-question: ";

// pellora-git-question beside the app, which runs the question confined.
std::optional<fs::path> launcher() {
    auto self = platform::executable_path();
    if (!self) return std::nullopt;
    fs::path program = self->parent_path() / "pellora-git-question";
    if (::access(program.c_str(), X_OK) != 0) return std::nullopt;
    return program;
}

// The environment the agent's commands start from: the app's, with the
// PATH the agent gives them (the app's own where it isn't known).
std::vector<std::string> question_environment(const PolicyContext& context) {
    std::vector<std::string> env;
    for (auto& entry : app_environment(StripLeaks::Yes))
        if (context.command_path.empty() || !entry.starts_with("PATH=")) env.push_back(std::move(entry));
    if (!context.command_path.empty()) env.push_back("PATH=" + context.command_path);
    return env;
}

struct Finished {
    std::string out, error;
    int status = 0;
    bool in_time = true;
    std::optional<std::string> pipe;  // what git waited on when it was stopped
};

// Reads both outputs to their end, then reaps git; stops it where it waits
// on a pipe or takes too long.
Finished finish(const platform::PipedChild& child) {
    Finished finished;
    const auto deadline = std::chrono::steady_clock::now() + question_limit;
    pollfd fds[2] = {{child.stdout_fd, POLLIN, 0}, {child.stderr_fd, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) finished.in_time = false;
        else if (int ready = ::poll(fds, 2, static_cast<int>(std::min(left, look_every).count())); ready == 0)
            finished.pipe = pipe_waited_on(child.pid);
        else if (ready < 0 && errno != EINTR)
            break;
        if (!finished.in_time || finished.pipe) {
            ::killpg(child.pid, SIGKILL);
            break;
        }
        for (auto& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                fd.fd = -1;
                --open;
            } else if (fd.fd == child.stdout_fd) {
                finished.out.append(buffer, static_cast<std::size_t>(got));
            } else if (finished.error.size() < kept_error) {
                finished.error.append(buffer, std::min(static_cast<std::size_t>(got), kept_error - finished.error.size()));
            }
            fd.revents = 0;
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

// Why pellora-git-question couldn't run git: the first line it wrote after
// its name.
std::string launcher_failure(const std::string& error) {
    std::string why = error.starts_with(launcher_prefix) ? error.substr(launcher_prefix.size()) : std::string();
    why = why.substr(0, why.find('\n'));
    return why.empty() ? "it couldn’t be run confined" : why;
}

// The answers kept on this thread while a `GitAnswersKept` lives.
thread_local GitAnswersKept::Answers* kept = nullptr;

}  // namespace

std::optional<platform::PipedChildSpec> repository_question(const PolicyContext& context, const fs::path& folder,
                                                            std::span<const std::string> entered) {
    auto program = launcher();
    if (!program) return std::nullopt;
    platform::PipedChildSpec spec{*program, {context.session_dir.string(), "-C", folder.string()},
                                  question_environment(context)};
    for (const auto& word : entered) spec.args.insert(spec.args.end(), {"-C", word});
    spec.args.insert(spec.args.end(),
                     {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir", "--show-toplevel"});
    return spec;
}

GitAnswer ask_git(const platform::PipedChildSpec& question) {
    auto child = platform::spawn_piped_child(question);
    if (!child) return unknown("it couldn’t be started: " + child.error().message());
    Finished finished = finish(*child);
    if (finished.pipe)
        return unknown("it waited on a pipe" + (finished.pipe->empty() ? std::string() : ", " + *finished.pipe + ",") +
                       " where it expects a file");
    if (!finished.in_time) return unknown("it didn’t answer within 5 seconds");
    int code = WIFEXITED(finished.status) ? WEXITSTATUS(finished.status) : -1;
    if (code == launcher_failed) return unknown(launcher_failure(finished.error));
    auto lines = lines_of(finished.out);
    // git stops on the first option it can't answer: a repository without
    // a work tree prints its folders and then stops at the last one.
    if (code == 0 && lines.size() == 3) return {GitAnswer::Kind::Repository, {lines[0], lines[1], fs::path(lines[2])}, {}};
    if (code == 128 && lines.size() == 2) return {GitAnswer::Kind::Repository, {lines[0], lines[1], std::nullopt}, {}};
    if (code == 128 && finished.out.empty()) return {GitAnswer::Kind::NoRepository, {}, {}};
    return unknown(code < 0 ? "it was ended by a signal" : "it answered something else than folders");
}

GitAnswer ask_git_for_repository(const PolicyContext& context, const fs::path& folder, std::span<const std::string> entered) {
    auto key = std::pair(folder, std::vector<std::string>(entered.begin(), entered.end()));
    if (kept)
        if (auto found = kept->find(key); found != kept->end()) return found->second;
    auto question = repository_question(context, folder, entered);
    GitAnswer answer = question ? ask_git(*question) : unknown("pellora-git-question, which asks it confined, isn’t beside the app");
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
