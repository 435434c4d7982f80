/*
 * Hands one shell command to another process over unix sockets and ends with that command's
 * result. run_fence_pass sends one end of a fresh socket pair over the gate descriptor, then uses
 * the end it kept for the request's size with four descriptors beside it, and next for the request
 * itself. It blocks until a wait status comes back, which end_as turns into this process's own
 * end.
 */
#include "tools/fence_pass.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/fence_wire.hpp"

extern char** environ;

namespace pellora::agent {
namespace {

// What the keeper says by closing the pass's channel: it takes passes only
// from the line's own shell, once for each of its outside commands.
constexpr const char* refused = "the keeper of this line’s fence didn’t run the command";

int failed(const char* why) {
    std::fprintf(stderr, "pellora-agent: %s\n", why);
    return 126;
}

// Ends as the command ended: with its exit code, or by its signal.
[[noreturn]] void end_as(int status) {
    // The default action and an unblocked mask come first, as an inherited ignore or block would
    // let raise return. The exit after it covers signals that don't end a process, with 128 plus
    // the number.
    if (WIFSIGNALED(status)) {
        int number = WTERMSIG(status);
        ::signal(number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(number);
        ::_exit(128 + number);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

}  // namespace

int run_fence_pass(std::span<char* const> args) {
    namespace wire = fence_wire;
    if (args.size() < 2) return failed("pellora-fence-pass takes the command's number and its words");
    char* end = nullptr;
    unsigned long index = std::strtoul(args[0], &end, 10);
    if (!end || *end != '\0') return failed("pellora-fence-pass takes the command's number first");
    // A closed input or output is handed on as /dev/null.
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return failed("can't hand the command its input and outputs");

    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return failed("can't reach the fence's keeper");
    wire::Writer pass;
    pass.text("pass").number(static_cast<std::uint32_t>(index));
    // The local copy of channel[1] is closed once sent: while it stayed open, the wait for the
    // status would never see end of file after the other holder closed its copy.
    if (!wire::send_with_fds(wire::gate_fd, pass.bytes(), std::span(&channel[1], 1)))
        return failed("this line has no keeper of its fence to run the command outside it");
    ::close(channel[1]);

    // The mask can only be read by setting it, so it is put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    wire::Writer request;
    request.number(mask).number(static_cast<std::uint32_t>(args.size() - 1));
    for (std::size_t i = 1; i < args.size(); ++i) request.text(args[i]);
    std::size_t variables = 0;
    for (char** at = environ; at && *at; ++at) ++variables;
    request.number(static_cast<std::uint32_t>(variables));
    for (char** at = environ; at && *at; ++at) request.text(*at);
    int folder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return failed("can't hand the command its folder");
    const int handed[] = {0, 1, 2, folder};
    // For the word "ls" and no variables the size is 18: mask 4, word count 4, text 4 + 2,
    // variable count 4.
    wire::Writer size;
    size.number(static_cast<std::uint32_t>(request.bytes().size()));
    if (!wire::send_with_fds(channel[0], size.bytes(), handed) || !wire::write_all(channel[0], request.bytes()))
        return failed(refused);
    ::close(folder);

    int status = 0;
    if (!wire::read_exact(channel[0], &status, sizeof status)) return failed(refused);
    end_as(status);
}

}  // namespace pellora::agent
