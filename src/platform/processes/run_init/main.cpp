// pellora-init: the first process of an agent run's own PID namespace.
//
//   pellora-init MAIN-PID GRACE-MS     (descriptor 3: where MAIN-PID's end is told)
//
// The run's program was started as MAIN-PID before this was executed in its
// place. Every process the run starts, however it leaves its session or
// parent, stays in the namespace and ends up as a child here once orphaned;
// when this process ends, the kernel kills every process left in it. So:
// - it waits for whatever becomes its child, so nothing stays a zombie;
// - when MAIN-PID ends, it writes that wait status to descriptor 3, sends
//   TERM to the rest, and ends once they have gone or GRACE-MS have passed;
// - TERM from outside the namespace (the app) is a stop: HUP, CONT and TERM
//   to every process of the run, then the same grace; USR1 from outside
//   kills MAIN-PID at once. Signals from inside the run are ignored.
// It uses system calls alone and allocates nothing.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int status_fd = 3;

void nothing(int) {}

long parse_number(const char* text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' ? value : -1;
}

long now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 125;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 125;
    const long main_pid = parse_number(argv[1]);
    const long grace_ms = parse_number(argv[2]);
    if (main_pid <= 1 || grace_ms < 0) return 125;

    // The first process of a PID namespace is sent only the signals it has
    // a handler for; they are taken one at a time with sigtimedwait below.
    const int watched[] = {SIGCHLD, SIGTERM, SIGUSR1, SIGHUP, SIGINT, SIGQUIT};
    sigset_t set;
    sigemptyset(&set);
    struct sigaction handled {};
    handled.sa_handler = nothing;
    for (int number : watched) {
        ::sigaction(number, &handled, nullptr);
        sigaddset(&set, number);
    }
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // the app may have stopped reading the status

    bool main_ended = false;
    int main_status = 0;
    bool ending = false;
    long deadline = 0;
    auto end_run = [&](bool hang_up) {
        if (ending) return;
        ending = true;
        if (hang_up) (void)::kill(-1, SIGHUP);
        (void)::kill(-1, SIGTERM);
        (void)::kill(-1, SIGCONT);  // a stopped job takes its TERM only once it runs again
        deadline = now_ms() + grace_ms;
    };

    for (;;) {
        for (;;) {
            int status = 0;
            pid_t child = ::waitpid(-1, &status, WNOHANG);
            if (child < 0 && errno == EINTR) continue;
            if (child < 0 && errno == ECHILD && main_ended) return exit_code(main_status);
            if (child <= 0) break;
            if (child == main_pid && !main_ended) {
                main_ended = true;
                main_status = status;
                (void)::write(status_fd, &status, sizeof status);
                ::close(status_fd);
                end_run(false);
            }
        }
        if (ending && (grace_ms == 0 || now_ms() >= deadline)) return exit_code(main_status);

        siginfo_t info{};
        int number;
        if (ending) {
            long left = deadline - now_ms();
            if (left < 0) left = 0;
            timespec wait{left / 1000, (left % 1000) * 1000000L};
            number = ::sigtimedwait(&set, &info, &wait);
        } else {
            number = ::sigwaitinfo(&set, &info);
        }
        // Only the app, outside the namespace, shows as no sender here.
        const bool from_outside = number > 0 && number != SIGCHLD && info.si_pid == 0;
        if (!from_outside) continue;
        if (number == SIGTERM) end_run(true);
        else if (number == SIGUSR1 && !main_ended) (void)::kill(static_cast<pid_t>(main_pid), SIGKILL);
    }
}
