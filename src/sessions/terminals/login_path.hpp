#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pellora::sessions {

class SessionRuntime;

// The person's shell: the application's SHELL when it is set and not blank;
// otherwise the shell of the password database, or /bin/zsh when that is
// missing too.
[[nodiscard]] std::string user_shell();

// The PATH agents run with: the login shell's PATH, probed once per run (a
// forced call probes again), with the usual tool folders added.
[[nodiscard]] std::string agent_login_path(SessionRuntime& rt, bool force);

// The PATH made from a login PATH: its non-empty parts without repeats, then
// the tool folders not yet in it, "~" standing for `home`.
[[nodiscard]] std::string build_agent_path(std::string_view login_path, std::string_view home);

// The text between the first two markers of a probe's output (or after the
// only one); nothing when there is no marker or the text is blank.
[[nodiscard]] std::optional<std::string> path_between_markers(std::string_view output);

// A program run to its end with standard input from /dev/null and its
// outputs collected (or discarded).
struct CapturedRun {
    std::string out;
    std::string err;
};
enum class ErrorOutput { Discard, Capture };
[[nodiscard]] std::expected<CapturedRun, std::error_code> run_captured(const std::string& program,
                                                                       const std::vector<std::string>& args,
                                                                       const std::vector<std::string>& env,
                                                                       ErrorOutput error_output);

// Runs `run_captured` on a thread of its own and waits at most `limit`; a
// late answer is dropped and the program is left to end by itself.
[[nodiscard]] std::optional<std::expected<CapturedRun, std::error_code>> run_captured_within(
    std::string program, std::vector<std::string> args, std::vector<std::string> env, ErrorOutput error_output,
    std::chrono::milliseconds limit);

}  // namespace pellora::sessions
