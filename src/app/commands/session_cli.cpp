/*
 * Translates between the entry's command line types and those of the sessions code, which does the
 * work.
 */
#include "app/commands/session_cli.hpp"

#include "sessions/panel/session_cli.hpp"

namespace pellora::app {

CliResult session_cli_main(const std::vector<std::string>& args, const CliContext& context) {
    // Filled by position: the last two are both bool, so swapping them would still compile.
    sessions::CliContext inner{context.working_dir, context.executable, context.environment, context.output_is_terminal,
                               context.progress_notes};
    sessions::CliOutcome outcome = sessions::session_cli_main(args, inner);
    if (auto* run = std::get_if<sessions::CliRun>(&outcome)) return CliRunProgram{run->program};
    auto& output = std::get<sessions::CliOutput>(outcome);
    return CliAnswer{std::move(output.out), std::move(output.err), output.exit_code};
}

}  // namespace pellora::app
