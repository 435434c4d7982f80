#pragma once

#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

namespace pellora::agent {

// A command a person's rule lets out of the fence, as the keeper hands it
// to the run waiting for it: its program, words and environment, the file
// mode mask the line's shell had, and the shell's input, outputs and folder.
struct HandedCommand {
    mode_t mask = 022;
    std::string program;
    std::vector<std::string> words;
    std::vector<std::string> environment;  // NAME=value
    std::array<int, 4> fds{-1, -1, -1, -1};  // input, output, error output, folder
};

// The descriptor a waiting run's launcher takes its command at.
inline constexpr int launch_fd = 3;

// Hands `command` to the launcher at the other end of `socket`; false where
// it didn't all go (the launcher has gone).
bool hand_to_launcher(int socket, const HandedCommand& command);

// pellora-fence-pass --launch: the first program of a run started before
// the line's shell asks for its outside command, so that the run's start
// costs the line nothing. It waits at `launch_fd` for the command, takes
// the shell's input, outputs, folder and mask, and becomes the command. It
// ends quietly where the keeper closes the socket without a command (the
// line never reached it).
int run_fence_launch();

}  // namespace pellora::agent
