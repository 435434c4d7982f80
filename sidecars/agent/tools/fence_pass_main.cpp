// pellora-fence-pass: what a fenced line's shell starts a command a
// person's rule lets out of the fence through (fence_pass.hpp). A program of
// its own, linked whole, so that it starts in a moment.
#include <span>

#include "tools/fence_pass.hpp"

int main(int argc, char** argv) {
    return pellora::agent::run_fence_pass(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
}
