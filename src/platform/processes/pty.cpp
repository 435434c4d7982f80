#include "platform/processes/pty.hpp"

#include "platform/descriptor_limit.hpp"
#include "platform/processes/exec_strings.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellora::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, const char* cwd,
                             int report_fd) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors the application holds open must not reach the agent.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    restore_descriptor_limit_in_child();
    if (cwd[0] != '\0' && ::chdir(cwd) != 0) {
        int err = errno;
        (void)!::write(report_fd, &err, sizeof err);
        ::_exit(127);
    }
    ::execve(program, argv, envp);
    int err = errno;
    (void)!::write(report_fd, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

Pty::~Pty() {
    if (m_master >= 0) ::close(m_master);
}

std::expected<std::shared_ptr<Pty>, std::error_code> Pty::spawn(const PtyCommand& command) {
    // Everything the child needs is built before the fork.
    std::string program = command.program.string();
    std::string cwd = command.cwd.string();
    auto argv = command_line(command.program, command.args);
    ExecStrings envp(command.env);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_error());
    struct winsize ws {};
    ws.ws_col = command.cols;
    ws.ws_row = command.rows;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        auto err = last_error();
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(err);
    }
    if (pid == 0) exec_child(program.c_str(), argv.data(), envp.data(), cwd.c_str(), report[1]);

    ::close(report[1]);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        // The exec failed: reap the child so it leaves no zombie.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(master);
        return std::unexpected(std::error_code(child_errno, std::system_category()));
    }
    return std::shared_ptr<Pty>(new Pty(master, pid));
}

std::expected<std::size_t, std::error_code> Pty::read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(m_master, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (errno == EIO) return 0;
        return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> Pty::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(m_master, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                struct pollfd p {m_master, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

std::expected<void, std::error_code> Pty::resize(std::uint16_t cols, std::uint16_t rows) {
    struct winsize ws {};
    ws.ws_col = cols;
    ws.ws_row = rows;
    if (::ioctl(m_master, TIOCSWINSZ, &ws) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<std::pair<std::uint16_t, std::uint16_t>, std::error_code> Pty::size() const {
    struct winsize ws {};
    if (::ioctl(m_master, TIOCGWINSZ, &ws) != 0) return std::unexpected(last_error());
    return std::pair{ws.ws_col, ws.ws_row};
}

std::optional<ChildExit> Pty::try_wait() {
    std::lock_guard lock(m_wait_lock);
    if (m_exit) return m_exit;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(m_pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return std::nullopt;
    ChildExit exit;
    if (got == m_pid) {
        if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    }
    m_exit = exit;
    m_reaped.store(true, std::memory_order_release);
    return m_exit;
}

}  // namespace pellora::platform
