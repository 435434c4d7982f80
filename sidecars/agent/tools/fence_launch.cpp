/*
 * Passes a command over a socket to a process already waiting, which then becomes that command.
 * The sender packs mask, program, words and environment into one body and sends its size with the
 * descriptors first. The receiver reads the fields in that same order, so both sides must change
 * together.
 */
#include "tools/fence_launch.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/fence_wire.hpp"

namespace pellora::agent {

namespace wire = fence_wire;

bool hand_to_launcher(int socket, const HandedCommand& command) {
    wire::Writer body;
    body.number(command.mask).text(command.program).number(static_cast<std::uint32_t>(command.words.size()));
    for (const auto& word : command.words) body.text(word);
    body.number(static_cast<std::uint32_t>(command.environment.size()));
    for (const auto& entry : command.environment) body.text(entry);
    wire::Writer size;
    // Program "/bin/ls", the one word "ls" and no environment make 4 + (4+7) + 4 + (4+2) + 4 = 29
    // bytes.
    size.number(static_cast<std::uint32_t>(body.bytes().size()));
    return wire::send_with_fds(socket, size.bytes(), command.fds) && wire::write_all(socket, body.bytes());
}

int run_fence_launch() {
    std::vector<int> fds;
    std::uint32_t size = 0;
    ssize_t got = wire::receive_with_fds(launch_fd, &size, sizeof size, fds);
    // Closed without a command: the line ended before it got there.
    if (got == 0) return 0;
    std::string bytes;
    // A wrong size or a cut-off body leaves `bytes` empty, so no mask is read and the launch ends
    // with 126.
    if (got == sizeof size && fds.size() == 4 && size <= wire::most_bytes) {
        bytes.resize(size);
        if (!wire::read_exact(launch_fd, bytes.data(), bytes.size())) bytes.clear();
    }
    wire::Reader reader(bytes);
    auto mask = reader.number();
    auto program = reader.text();
    std::vector<std::string> words, environment;
    for (std::uint32_t count = reader.number().value_or(0); count > 0; --count)
        if (auto word = reader.text()) words.push_back(std::move(*word));
    for (std::uint32_t count = reader.number().value_or(0); count > 0; --count)
        if (auto entry = reader.text()) environment.push_back(std::move(*entry));
    if (!mask || !program || words.empty() || fds.size() != 4) return 126;

    // dup2 leaves close-on-exec off on 0 to 2, so they outlast the exec. From here stderr is the
    // command's own, where the messages below go.
    for (int fd = 0; fd < 3; ++fd)
        if (::dup2(fds[fd], fd) < 0) return 126;
    if (::fchdir(fds[3]) != 0) {
        std::fprintf(stderr, "pellora-agent: %s: can't enter the line's folder: %s\n", words.front().c_str(), std::strerror(errno));
        return 126;
    }
    ::umask(static_cast<mode_t>(*mask));
    ::close_range(3, ~0U, 0);
    ::signal(SIGPIPE, SIG_DFL);
    // These pointers borrow from `words` and `environment`, which must stay unchanged until
    // execve.
    std::vector<char*> argv, envp;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(program->c_str(), argv.data(), envp.data());
    std::fprintf(stderr, "pellora-agent: %s: %s\n", words.front().c_str(), std::strerror(errno));
    return errno == ENOENT ? 127 : 126;
}

}  // namespace pellora::agent
