#include "platform/processes/pty.hpp"

#include "platform/descriptor_limit.hpp"
#include "platform/processes/borrowed_clone.hpp"
#include "platform/processes/exec_strings.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace pellora::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes a descriptor when it goes out of scope.
struct OwnedFd {
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// What the child reads and, when it cannot start the program, writes back.
// It shares the parent's memory, so the parent sees `error` once it resumes.
struct ChildSetup {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* cwd;
    int terminal;
    int error = 0;
};

// Readies the child for its program: only async-signal-safe calls, nothing
// that allocates or touches locks. Answers 0 or the errno of what failed.
int prepare_terminal_child(void* opaque) {
    auto* setup = static_cast<ChildSetup*>(opaque);
    // A new session whose controlling terminal is the new one, on the
    // standard streams.
    if (::setsid() < 0 || ::ioctl(setup->terminal, TIOCSCTTY, 0) != 0) return errno;
    for (int fd = 0; fd <= 2; ++fd) {
        // dup2 onto itself would keep close-on-exec set.
        int done = fd == setup->terminal ? ::fcntl(fd, F_SETFD, 0) : ::dup2(setup->terminal, fd);
        if (done < 0) return errno;
    }
    // Descriptors the application holds open must not reach the agent.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    restore_descriptor_limit_in_child();
    if (setup->cwd[0] != '\0' && ::chdir(setup->cwd) != 0) return errno;
    return 0;
}

// Runs in the child, in the parent's memory while the parent waits, until
// the exec, and never returns.
int exec_child(void* opaque) {
    auto* setup = static_cast<ChildSetup*>(opaque);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (int failed = prepare_terminal_child(setup); failed != 0) {
        setup->error = failed;
        ::_exit(127);
    }
    ::execve(setup->program, setup->argv, setup->envp);
    setup->error = errno;
    ::_exit(127);
    return 127;
}

// The child's own stack: it runs beside the suspended parent's, in the
// same memory. Its calls above are thin system call wrappers.
constexpr std::size_t CHILD_STACK_BYTES = 64 * 1024;

// Starts the child without copying this (large) process.
std::expected<pid_t, std::error_code> start_child(ChildSetup& setup) {
    void* stack = ::mmap(nullptr, CHILD_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return std::unexpected(last_error());
    pid_t pid = clone_borrowing_memory(exec_child, &setup, SIGCHLD, stack, CHILD_STACK_BYTES);
    int clone_errno = errno;
    ::munmap(stack, CHILD_STACK_BYTES);
    if (pid < 0) return std::unexpected(std::error_code(clone_errno, std::system_category()));
    return pid;
}

ChildExit exit_of(int status) {
    ChildExit exit;
    if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    return exit;
}

}  // namespace

Pty::~Pty() {
    m_run.reset();  // ends what is left of the run before its terminal goes
    if (m_master >= 0) ::close(m_master);
}

std::expected<std::shared_ptr<Pty>, std::error_code> Pty::spawn(const PtyCommand& command) {
    // Everything the child needs is built before it starts.
    std::string program = command.program.string();
    std::string cwd = command.cwd.string();
    auto argv = command_line(command.program, command.args);
    ExecStrings envp(command.env);

    // Both sides close-on-exec, so that no other child started meanwhile
    // keeps them; the child's standard streams are its own copies.
    OwnedFd master{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
    if (master.fd < 0 || ::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) return std::unexpected(last_error());
    OwnedFd terminal{::ioctl(master.fd, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC)};
    if (terminal.fd < 0) return std::unexpected(last_error());
    struct winsize ws {};
    ws.ws_col = command.cols;
    ws.ws_row = command.rows;
    if (::ioctl(terminal.fd, TIOCSWINSZ, &ws) != 0) return std::unexpected(last_error());

    ChildSetup setup{.program = program.c_str(), .argv = argv.data(), .envp = envp.data(), .cwd = cwd.c_str(), .terminal = terminal.fd};
    if (command.init) {
        RunSpec spec{.program = setup.program, .argv = setup.argv, .envp = setup.envp, .prepare = prepare_terminal_child,
                     .context = &setup, .grace = command.grace};
        auto run = start_isolated_run(spec, command.isolation, *command.init);
        if (run) {
            pid_t init = (*run)->init_pid();
            auto pty = std::shared_ptr<Pty>(new Pty(master.release(), init));
            pty->m_run = std::move(*run);
            return pty;
        }
        if (run.error().program) return std::unexpected(run.error().error);
        // The init couldn't start: the run starts as it would without.
    }
    auto pid = start_child(setup);
    if (!pid) return std::unexpected(pid.error());
    if (setup.error != 0) {
        // The child could not start the program: reap it so it leaves no zombie.
        int status = 0;
        while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(std::error_code(setup.error, std::system_category()));
    }
    return std::shared_ptr<Pty>(new Pty(master.release(), *pid));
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
    if (m_run) {
        // The run's first program has ended; its init may still be ending the rest.
        auto status = m_run->first_status();
        if (!status) return std::nullopt;
        m_exit = exit_of(*status);
        return m_exit;
    }
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(m_pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return std::nullopt;
    m_exit = got == m_pid ? exit_of(status) : ChildExit{};
    m_reaped.store(true, std::memory_order_release);
    return m_exit;
}

}  // namespace pellora::platform
