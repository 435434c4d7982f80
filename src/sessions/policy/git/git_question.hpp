#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/git_discovery.hpp"
#include "platform/processes/piped_child.hpp"
#include "sessions/policy/policy_types.hpp"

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

// The question as it is run: `git -C folder -C … rev-parse
// --path-format=absolute --git-dir --git-common-dir --show-toplevel`,
// started in `folder` and entering the -C folders of the line (`entered`, as
// written) as the line's git will. It runs the git the agent's commands find
// on their PATH (`PolicyContext::command_path`), in the environment they
// start from and with the settings the agent gives every git it runs, through
// pellora-git-question beside the app, which confines it as the agent's
// commands the allowlist lets through are before the conversation read the
// web: it writes nothing, opens no terminal or socket. rev-parse reads the
// repository's settings but runs none of its programs: no hook, filter,
// monitor or pager. Nothing when pellora-git-question isn't there.
[[nodiscard]] std::optional<platform::PipedChildSpec> repository_question(const PolicyContext& context,
                                                                          const std::filesystem::path& folder,
                                                                          std::span<const std::string> entered);

// Runs the question, for at most a few seconds (git that reads a huge file
// where it expects settings), and reads its answer. A git that waits on a
// pipe where it expects a file (a FIFO as HEAD, an include naming one), which
// nothing may ever write to, is stopped as soon as it is seen waiting, and
// the answer says so.
[[nodiscard]] GitAnswer ask_git(const platform::PipedChildSpec& question);

// `ask_git` of `repository_question`, or the answer kept from the same
// question asked earlier in the same decision (`GitAnswersKept`).
[[nodiscard]] GitAnswer ask_git_for_repository(const PolicyContext& context, const std::filesystem::path& folder,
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
