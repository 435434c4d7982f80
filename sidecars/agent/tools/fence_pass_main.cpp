// pellora-fence-pass: what a fenced line's shell starts a command a
// person's rule lets out of the fence through (fence_pass.hpp), and, with
// --launch, what the keeper's waiting run becomes that command through
// (fence_launch.hpp). A program of its own, linked whole, so that it starts
// in a moment.
#include <span>
#include <string_view>

#include "tools/fence_launch.hpp"
#include "tools/fence_pass.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--launch") return pellora::agent::run_fence_launch();
    return pellora::agent::run_fence_pass(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
}
