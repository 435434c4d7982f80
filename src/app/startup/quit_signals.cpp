#include "app/startup/quit_signals.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace pellora::app {
namespace {

// Written by the handler, read by the thread that quits.
int g_asked[2] = {-1, -1};

void note_end_asked(int) {
    const int saved = errno;
    (void)::write(g_asked[1], "q", 1);
    errno = saved;
}

}  // namespace

void quit_on_end_signals(std::function<void()> quit) {
    if (::pipe2(g_asked, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "pellora: can't take TERM as a quit: %s\n", std::strerror(errno));
        return;
    }
    // Blocks on the pipe for the app's whole life; the app's exit ends it.
    std::thread([quit = std::move(quit)] {
        for (char asked; ;) {
            ssize_t got = ::read(g_asked[0], &asked, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1) return;
            quit();
        }
    }).detach();
    struct sigaction handled {};
    handled.sa_handler = note_end_asked;
    handled.sa_flags = SA_RESTART;
    sigemptyset(&handled.sa_mask);
    for (int number : {SIGTERM, SIGHUP}) ::sigaction(number, &handled, nullptr);
}

}  // namespace pellora::app
