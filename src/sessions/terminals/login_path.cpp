/*
 * Works out the PATH agents run with, and runs the child processes this takes. agent_login_path
 * asks the login shell through run_captured_within, cuts the answer out between two markers, adds
 * the tool folders and stores the result in the SessionRuntime. run_captured spawns the program
 * and blocks until its pipes close, so the timed form puts it on a detached thread. A probe that
 * fails or takes too long falls back to the application's own PATH.
 */
#include "sessions/terminals/login_path.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "core/text.hpp"
#include "platform/processes/exec_strings.hpp"
#include "sessions/terminals/agent_env.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {
namespace {

// The printf command in probe_login_path spells this text out again, so the two must change
// together.
constexpr std::string_view marker = "__PQ_PATH__";
constexpr std::string_view tool_folders[] = {
    "~/.local/bin",      "~/.bun/bin",     "~/.cargo/bin",      "~/.deno/bin",   "~/.volta/bin",
    "~/.npm-global/bin", "~/Library/pnpm", "/opt/homebrew/bin", "/usr/local/bin",
};

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !core::is_valid_utf8(value)) return {};
    return value;
}

// The shell is interactive and a login shell, so its startup files run and may print text of their
// own. The markers keep that apart: from "hello\n__PQ_PATH__/usr/bin:/bin__PQ_PATH__\n" only
// "/usr/bin:/bin" is taken.
std::string probe_login_path(const std::string& shell, std::string fallback) {
    auto ran = run_captured_within(shell, {"-ilc", "printf '\\n__PQ_PATH__%s__PQ_PATH__\\n' \"$PATH\""},
                                   app_environment(StripLeaks::Yes), ErrorOutput::Discard, std::chrono::seconds(10));
    // The outer value is missing when the ten seconds ran out, the inner one when the shell could
    // not be run.
    if (ran && *ran) {
        if (auto found = path_between_markers((*ran)->out)) return *found;
    }
    return fallback;
}

}  // namespace

std::string user_shell() {
    std::string shell = env_text("SHELL");
    if (!is_blank(shell)) return shell;
    // Where the application was started without SHELL, the account's own
    // shell is the one the person uses; zsh is the last resort.
    if (::access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && pw->pw_shell[0] != '\0' &&
                                                   core::is_valid_utf8(pw->pw_shell))
        return pw->pw_shell;
    return "/bin/zsh";
}

std::optional<std::string> path_between_markers(std::string_view output) {
    auto first = output.find(marker);
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(first + marker.size());
    auto second = rest.find(marker);
    std::string_view between = rest.substr(0, second);
    if (is_blank(between)) return std::nullopt;
    return std::string(between);
}

// Login folders come first and so win over the tool folders. With "/usr/bin::/bin:/usr/bin" and
// home "/home/u" the result starts with "/usr/bin:/bin:/home/u/.local/bin": the empty part and the
// repeat are dropped.
std::string build_agent_path(std::string_view login_path, std::string_view home) {
    std::vector<std::string> parts;
    auto add = [&](std::string part) {
        if (!part.empty() && std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(std::move(part));
    };
    while (true) {
        auto colon = login_path.find(':');
        add(std::string(login_path.substr(0, colon)));
        if (colon == std::string_view::npos) break;
        login_path.remove_prefix(colon + 1);
    }
    for (std::string_view folder : tool_folders) {
        std::string expanded(folder);
        if (auto tilde = expanded.find('~'); tilde != std::string::npos) expanded.replace(tilde, 1, home);
        add(std::move(expanded));
    }
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += ':';
        joined += part;
    }
    return joined;
}

std::string agent_login_path(SessionRuntime& rt, bool force) {
    // Held through the whole probe, so unforced callers that arrive meanwhile wait and then find
    // the stored path instead of starting a shell each. A fallback result is stored as well and
    // stays until a forced call.
    std::lock_guard lock(rt.agent_path_lock);
    if (rt.agent_path && !force) return *rt.agent_path;
    std::string home = env_text("HOME");
    std::string login = probe_login_path(user_shell(), env_text("PATH"));
    rt.agent_path = build_agent_path(login, home);
    return *rt.agent_path;
}

std::expected<CapturedRun, std::error_code> run_captured(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         const std::vector<std::string>& env,
                                                         ErrorOutput error_output) {
    auto fail = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
    int out_pipe[2], err_pipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of the
    // write end would hold back end of file. The copies dup2 makes as 1 and 2 stay open in the
    // child.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail();
    bool capture_err = error_output == ErrorOutput::Capture;
    if (capture_err && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return fail();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (capture_err) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child would otherwise inherit the signals this thread blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    auto argv = platform::command_line(program, args);
    platform::ExecStrings envp(env);

    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    // The parent's own write ends must be closed before reading starts, or the read loop would
    // never see end of file.
    if (capture_err) ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        if (capture_err) ::close(err_pipe[0]);
        return std::unexpected(std::error_code(spawned, std::system_category()));
    }
    CapturedRun ran;
    // Both pipes are watched together, since a program blocked on a full error pipe would never
    // finish its output. Without capture the second descriptor is -1 and is not polled.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = capture_err ? 2 : 1;
    char buffer[8192];
    while (open_count > 0) {
        if (::poll(fds, capture_err ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < (capture_err ? 2 : 1); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can still be waited for.
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? ran.out : ran.err).append(buffer, static_cast<std::size_t>(got));
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    // Reaps the child so that it does not stay a zombie. The exit status is not passed on: a
    // program that ends with a failure still counts as a run.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ran;
}

std::optional<std::expected<CapturedRun, std::error_code>> run_captured_within(std::string program,
                                                                               std::vector<std::string> args,
                                                                               std::vector<std::string> env,
                                                                               ErrorOutput error_output,
                                                                               std::chrono::milliseconds limit) {
    // Shared with the thread, which may set its answer after this function gave up; the arguments
    // are moved into the thread for the same reason.
    auto answer = std::make_shared<std::promise<std::expected<CapturedRun, std::error_code>>>();
    auto future = answer->get_future();
    std::thread([answer, program = std::move(program), args = std::move(args), env = std::move(env), error_output] {
        answer->set_value(run_captured(program, args, env, error_output));
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace pellora::sessions
