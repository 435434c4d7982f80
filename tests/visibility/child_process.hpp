#pragma once
// Runs test bodies in a forked child, so a kill or a file size limit stays
// in the child.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace pellora::testing {

// Runs `body` in a child process and answers its exit status (or the
// signal that ended it, as 128 + signal).
template <class Body>
int in_child(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = body();
        std::_Exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a child that can't write files past `bytes` bytes: a write
// past it fails with EFBIG instead of ending the child.
template <class Body>
int in_child_writing_at_most(rlim_t bytes, Body body) {
    return in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return body();
    });
}

}  // namespace pellora::testing
