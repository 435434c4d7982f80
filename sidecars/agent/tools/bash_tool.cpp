/*
 * Runs a shell command as a job and words its end for the model. run_bash_tool starts the job,
 * waits up to background_wait_ms, and answers either the finished text or the id of the job that
 * goes on. describe runs on the job's thread, so a command that ends later is worded the same way.
 */
#include <chrono>

#include "tools/background_jobs.hpp"
#include "tools/command_runner.hpp"
#include "tools/tool_runs.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

JobResult describe(const CommandEnd& end) {
    JobResult result;
    if (!end.error.empty()) {
        result.failed = true;
        result.text = "The command couldn’t start: " + end.error;
        return result;
    }
    result.stopped = end.stopped;
    result.failed = end.stopped || end.exit_code != 0;
    // Stopped comes before the signal, since stopping a command can kill it with one. The bracket
    // stays open for the limit: output "abc" with exit code 2 and no limit gives "abc", a newline
    // and "[exit code 2]".
    std::string status = end.stopped ? "[stopped"
                         : end.signal ? "[killed by signal " + std::to_string(end.signal)
                                      : "[exit code " + std::to_string(end.exit_code);
    status += end.limit.empty() ? "]" : ": " + end.limit + "]";
    result.text = end.output.empty() ? status : end.output + (end.output.back() == '\n' ? "" : "\n") + status;
    return result;
}

}  // namespace

ToolOutcome run_bash_tool(const json& args, ToolContext& context) {
    std::string command = args.value("command", json()).is_string() ? args["command"].get<std::string>() : "";
    if (command.empty()) return ToolOutcome::failed("Give a command to run.", "no_command");
    const HostInit& init = context.init;
    // The work captures copies, not the context, because it may outlive this call.
    std::string id = context.jobs.start(
        "bash", command,
        [shell = init.shell_path, command, folder = init.session_dir, env = init.shell_env,
         confine = context.confinement](const std::atomic<bool>& stop, const BackgroundJobs::Output& output) {
            return describe(run_shell_command(shell, command, folder, env, confine, stop, output));
        },
        context.output);
    auto wait = std::chrono::milliseconds(init.settings.background_wait_ms);
    if (auto result = context.jobs.wait_or_background(id, wait, context.stop)) {
        ToolOutcome outcome = ToolOutcome::text(result->text, result->failed);
        return outcome;
    }
    ToolOutcome outcome = ToolOutcome::text("The command is still running, so it goes on in the background as " + id +
                                            ". You’ll get a message when it ends; use wait to wait for it.");
    outcome.details = {{"background", true}, {"job", id}};
    return outcome;
}

}  // namespace pellora::agent
