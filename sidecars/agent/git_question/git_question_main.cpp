// pellora-git-question: the app's question to git of which repository a line
// will use, run confined (see git_question.hpp). A program of its own
// beside pellora, started for every git line the policy judges: it loads
// nothing of what the agent needs besides.
#include <span>

#include "git_question/git_question.hpp"

int main(int argc, char** argv) {
    return pellora::agent::run_git_question(
        std::span<char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
}
