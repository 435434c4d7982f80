#pragma once

#include <span>

namespace pellora::agent {

// pellora-fence-pass INDEX WORD…: what a fenced line's shell starts in
// place of a command a person's rule lets run outside the fence. It hands
// the fence's keeper (fence_gate), over the descriptor the shell holds the
// gate at, which of the line's outside commands it stands for, its words,
// environment, file mode mask, folder and its input and outputs, waits for
// the command to end, and ends as it ended. `args` are the words after the
// program's name.
int run_fence_pass(std::span<char* const> args);

}  // namespace pellora::agent
