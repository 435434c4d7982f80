#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "confinement/confinement.hpp"

namespace pellora::agent {

struct CommandEnd {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
    bool stopped = false;
    std::string output;  // standard output and error as they came, cut in the middle when long
    std::string error;   // the command couldn't be started
    // For a confined command one of its limits ended: which, in words
    // ("it ran for 10 minutes, the longest a confined command may run").
    std::string limit;
};

// `env` with git's settings for the agent's commands: reading commands such
// as git status leave the index as it is (no optional locks; a confined one
// couldn't write it anyway), and no command starts a file-system monitor that
// outlives it or waits in a pager. A command the allowlist let through also
// runs with submodules ignored: status and diff start no other git in them,
// where that git's own settings would hold instead of these.
[[nodiscard]] std::map<std::string, std::string> with_git_settings(std::map<std::string, std::string> env,
                                                                   bool allowlisted);

// Runs `shell -c command` as a run of its own under pellora-init (see
// platform/processes/isolated_run.hpp), in `folder`, with exactly the given
// environment plus git's settings for agents (no file-system monitor, no
// pager), its input empty and its output and error output merged and
// streamed to `output`. Everything it starts ends as its shell ends, with
// `stop` (which kills all of it at once) and with this program. With a
// confinement need, the kernel confines the command (where it can't, the
// command doesn't start), it inherits no other descriptor of this program,
// its environment keeps only what programs need (`Confinement::environment`) and
// it runs within the need's limits.
CommandEnd run_shell_command(const std::string& shell, const std::string& command, const std::filesystem::path& folder,
                             const std::map<std::string, std::string>& env,
                             const std::optional<ConfinementNeed>& confine, const std::atomic<bool>& stop,
                             const std::function<void(std::string_view)>& output);

// Kills every command still running, whole (at the end of the agent).
void kill_running_commands();

}  // namespace pellora::agent
