/*
 * Starts a program in a process group of its own, with /dev/null as input and its output and
 * errors on two pipes. PipeEnds closes the pipes on every early return; on success the reading
 * ends pass to the returned PipedChild.
 */
#include "platform/processes/piped_child.hpp"

#include "platform/processes/exec_strings.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

namespace pellora::platform {
namespace {

struct PipeEnds {
    int read = -1;
    int write = -1;
    ~PipeEnds() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

}  // namespace

std::expected<PipedChild, std::error_code> spawn_piped_child(const PipedChildSpec& spec) {
    PipeEnds out, err;
    // Both ends are written through &read, so `write` must stay right behind it.
    if (::pipe2(&out.read, O_CLOEXEC) != 0 || ::pipe2(&err.read, O_CLOEXEC) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies at 1 and 2 lose close-on-exec, which the originals keep.
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    // Descriptors another thread opened without close-on-exec must not leak
    // into the child, or a pipe could stay open after it ends.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise survive the exec.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    auto argv = command_line(spec.program, spec.args);
    ExecStrings envp(spec.env);

    pid_t pid = -1;
    // The error comes back as the result, not in errno.
    int failed = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return std::unexpected(std::error_code(failed, std::generic_category()));

    PipedChild child{pid, out.read, err.read};
    // Only the writing ends are closed here now; while one stayed open, the reader would never see
    // the end.
    out.read = err.read = -1;
    return child;
}

}  // namespace pellora::platform
