#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/git_discovery.hpp"
#include "platform/processes/piped_child.hpp"

namespace pellora::sessions {

// What git itself answers about the repository it would use: one (its
// folder, common folder and work tree, none for a bare one or where git
// starts in a repository folder), none (git isn't in one, or stops before
// using one), or no answer at all (git couldn't be run, didn't finish, or
// answered something else).
struct GitAnswer {
    enum class Kind { Repository, NoRepository, Unknown };
    Kind kind = Kind::Unknown;
    core::GitRepositoryPlace place;
    std::string why;  // Unknown: what went wrong, as a card says it
};

// The question as it is run: git from the app's PATH, in the environment the
// agent's commands get from the app and with the settings the agent gives
// every git it runs, started in `folder` and entering the -C folders of the
// line (`entered`, as written) as the line's git will:
// `git -C folder -C … rev-parse --path-format=absolute --git-dir
// --git-common-dir --show-toplevel`. rev-parse reads the repository's
// settings but runs none of its programs: no hook, filter, monitor or pager.
// Nothing when git isn't on the PATH.
[[nodiscard]] std::optional<platform::PipedChildSpec> repository_question(const std::filesystem::path& folder,
                                                                          std::span<const std::string> entered);

// Runs the question, for at most a few seconds (a FIFO where git expects a
// file would hold it forever), and reads its answer.
[[nodiscard]] GitAnswer ask_git(const platform::PipedChildSpec& question);

// `ask_git` of `repository_question`, or the answer kept from the same
// question asked earlier in the same decision (`GitAnswersKept`).
[[nodiscard]] GitAnswer ask_git_for_repository(const std::filesystem::path& folder,
                                               std::span<const std::string> entered);

// While one lives on a thread, the answers git gives there are kept and
// given again for the same question: one decision judges a line's git
// several times over (where it may start, how its card reads), and asks git
// once. Answers are never kept beyond it: the files may change between
// decisions.
class GitAnswersKept {
public:
    GitAnswersKept();
    ~GitAnswersKept();
    GitAnswersKept(const GitAnswersKept&) = delete;
    GitAnswersKept& operator=(const GitAnswersKept&) = delete;

    // By where git starts and the -C folders it enters.
    using Answers = std::map<std::pair<std::filesystem::path, std::vector<std::string>>, GitAnswer>;

private:
    std::unique_ptr<Answers> m_answers;  // none where an outer one keeps them
};

}  // namespace pellora::sessions
