// pellora-init: the first process of an agent's run.
//
//   pellora-init MAIN-PID GRACE-MS [CGROUP]   (descriptor 3: where MAIN-PID's end is told;
//                                             descriptor 4: where MAIN-PID waits to be released)
//
// The run's program was started as MAIN-PID before this was executed in its
// place: in the run's own PID namespace, whose pid 1 this is, or, where no
// namespace could be made, with this process made a child subreaper, the
// program perhaps in a cgroup of the run's own (CGROUP, its folder). Either
// way every process the run starts, however it leaves its session, parent or
// terminal, stays where this process reaches it and ends up as its child
// once orphaned (run_family.hpp). So:
// - it waits for whatever becomes its child, so nothing stays a zombie;
// - when MAIN-PID ends, it writes that wait status to descriptor 3, sends
//   TERM to the rest, and once they have gone or GRACE-MS have passed it
//   kills what is left, and ends only once nothing of the run is left;
// - from outside the run, TERM is a stop: HUP, TERM and CONT to every
//   process of the run, then the same grace; INT the same without the HUP
//   (a program that is no terminal's); USR1 kills MAIN-PID at once;
//   USR2 kills the whole run at once. The run's own processes' signals are
//   ignored;
// - when the other end of descriptor 3 closes before MAIN-PID's end is told
//   (the program that started the run has ended, however it ended), the
//   whole run is killed at once: no run outlives the app or agent that
//   started it. In a namespace the kernel kills this process then anyway
//   (its parent-death signal), whatever state it was left in.
// Nothing of the run may change what this process does: before the program
// runs anything of its own (it waits on descriptor 4 until then), this
// process makes itself undumpable, so that no process of the run may trace
// it, read or write its memory (the run holds no right to trace others
// either, see isolated_run.cpp) and so undo its parent-death signal or have
// it start a process outside the run.
// Ending the run, it stops every process of it, kills them all and then
// waits for them without looking again: one the kernel holds (a read that
// never returns) keeps it waiting, not looking.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/processes/run_init/run_family.hpp"

namespace {

constexpr int status_fd = 3;
constexpr int release_fd = 4;

void nothing(int) {}

long parse_number(const char* text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' ? value : -1;
}

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 125;
}

}  // namespace

int main(int argc, char** argv) {
    // First, while the program waits to be released (it never runs when
    // this ends before).
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return 125;
    if (argc != 3 && argc != 4) return 125;
    const long main_pid = parse_number(argv[1]);
    const long grace_ms = parse_number(argv[2]);
    if (main_pid <= 1 || grace_ms < 0) return 125;
    // The app may have stopped reading the status, and a program that
    // failed to start no longer waits for its release.
    ::signal(SIGPIPE, SIG_IGN);
    (void)::write(release_fd, "1", 1);
    ::close(release_fd);
    pellora::run_init::RunFamily family(::getpid() == 1, argc == 4 ? argv[3] : "");

    // The first process of a PID namespace is sent only the signals it has
    // a handler for; blocked, they are read from a signalfd instead.
    const int watched[] = {SIGCHLD, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP, SIGINT, SIGQUIT};
    sigset_t set;
    sigemptyset(&set);
    struct sigaction handled {};
    handled.sa_handler = nothing;
    for (int number : watched) {
        ::sigaction(number, &handled, nullptr);
        sigaddset(&set, number);
    }
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    const int signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);

    bool main_ended = false;
    int main_status = 0;
    bool app_watched = true;
    bool ending = false;
    long deadline = 0;
    auto end_run = [&](bool hang_up) {
        if (ending) return;
        ending = true;
        // A stopped job takes its TERM only once it runs again.
        if (hang_up) family.signal_each({SIGHUP, SIGTERM, SIGCONT});
        else family.signal_each({SIGTERM, SIGCONT});
        deadline = pellora::run_init::now_ms() + grace_ms;
    };
    // Reaps every ended child; false once none is left at all.
    auto reap = [&] {
        for (;;) {
            int status = 0;
            pid_t child = ::waitpid(-1, &status, WNOHANG);
            if (child < 0 && errno == EINTR) continue;
            if (child < 0) return false;
            if (child == 0) return true;
            if (child == main_pid && !main_ended) {
                main_ended = true;
                main_status = status;
                (void)::write(status_fd, &status, sizeof status);
                ::close(status_fd);
                app_watched = false;
            }
        }
    };
    auto finish = [&] {
        family.kill_all(reap, signals);
        return main_ended ? exit_code(main_status) : 128 + SIGKILL;
    };
    if (signals < 0) return finish();

    for (;;) {
        // Without a child left, the run has nothing left at all.
        const bool children_left = reap();
        if (main_ended && !children_left) return finish();
        if (main_ended) end_run(false);
        if (ending && pellora::run_init::now_ms() >= deadline) return finish();

        pollfd watching[2] = {{signals, POLLIN, 0}, {app_watched ? status_fd : -1, 0, 0}};
        int timeout = ending ? static_cast<int>(std::max(0L, deadline - pellora::run_init::now_ms())) : -1;
        if (::poll(watching, 2, timeout) < 0 && errno != EINTR) return finish();
        if (app_watched && watching[1].revents != 0) return finish();
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int number = static_cast<int>(info.ssi_signo);
            if (number == SIGCHLD || family.sent_from_inside(static_cast<pid_t>(info.ssi_pid))) continue;
            if (number == SIGTERM || number == SIGINT) end_run(number == SIGTERM);
            else if (number == SIGUSR1 && !main_ended) (void)::kill(static_cast<pid_t>(main_pid), SIGKILL);
            else if (number == SIGUSR2) return finish();
        }
    }
}
