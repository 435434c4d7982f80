#pragma once

#include <span>

namespace pellora::agent {

// `pellora-git-question SESSION ARG…`: the app's own question to git of
// which repository a line will use. Runs `git ARG…`, the git this program's
// PATH finds first (as the agent's commands find it), with the settings the
// agent gives every git its commands run, confined as those the allowlist
// lets through are before the conversation read the web: it writes nothing,
// opens no terminal, console or socket, whatever a repository's settings
// name. Where it can't, it says why on its error output after
// "pellora-git-question: " and ends with 125.
int run_git_question(std::span<char* const> args);

}  // namespace pellora::agent
