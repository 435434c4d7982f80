#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

// The in-session `pellora` command: what an agent in a session terminal
// runs. Session commands become one panel request; every other command is
// handed to the backend command line.

struct CliContext {
    std::filesystem::path cwd;                       // empty when unknown
    std::optional<std::filesystem::path> own_exe;    // every link resolved
    std::map<std::string, std::string> env;
    bool stdout_is_terminal = false;
    bool progress = true;
};

// Print these (standard output, then error output) and exit with the code.
struct CliOutput {
    std::string out;
    std::string err;
    int exit_code = 0;
};
// Run this program with the same arguments, streams and environment.
struct CliRun {
    std::filesystem::path program;
};
using CliOutcome = std::variant<CliOutput, CliRun>;

[[nodiscard]] CliOutcome session_cli_main(const std::vector<std::string>& args, const CliContext& context);

extern const std::string_view cli_help_text;

// One answer of the panel endpoint: a transport failure's text, or the
// status (0 when unreadable) and the body (null when not JSON).
struct PanelAnswer {
    std::optional<std::string> failure;
    std::uint16_t status = 0;
    nlohmann::json body;
};
[[nodiscard]] PanelAnswer panel_post(std::string_view panel_url, std::string_view token, const nlohmann::json& body,
                                     int read_seconds);

// Objects of `data` keep their order: a plain json value's keys come out in
// byte order, an ordered one's as it holds them.
[[nodiscard]] CliOutput cli_print_ok(bool json_mode, nlohmann::ordered_json data, std::string_view text);
[[nodiscard]] CliOutput cli_print_error(bool json_mode, std::string_view code, std::string_view message,
                                        nlohmann::json details = nullptr);
[[nodiscard]] CliOutput cli_error_body(bool json_mode, const nlohmann::json& error);

// The error object of a failure the command makes itself: status and
// retry_after_seconds null, retryable only for "network".
[[nodiscard]] nlohmann::json cli_error_object(std::string_view code, std::string_view message,
                                              nlohmann::json details = nullptr);

// A member of an object answer (null when absent or not an object), and a
// member's text (empty when it is not a text).
[[nodiscard]] const nlohmann::json& answer_member(const nlohmann::json& object, const char* key);
[[nodiscard]] std::string answer_text(const nlohmann::json& object, const char* key);

// What the waiting commands need besides the panel: a steady clock, a way to
// sleep, the wall clock for reset times and where progress lines go. Tests
// hand in their own clock and sleep so the 0.7 s rhythm and the 30-minute
// limit run without waiting.
struct WaitIo {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::uint64_t()> wall_millis;
    std::function<void(std::string_view line)> progress;  // the line with its line end
};
// The process's own: the real clocks, and progress on standard error at once.
[[nodiscard]] WaitIo process_wait_io();

// After `image generate` and `visibility ask` started their work: poll the
// panel until it ends, with progress lines, and give the one final output.
// `data` is the first answer's data.
[[nodiscard]] CliOutput cli_image_generate(bool json_mode, bool progress, std::string_view panel_url,
                                           std::string_view token, const nlohmann::json& data, const WaitIo& io);
[[nodiscard]] CliOutput cli_visibility_ask(bool json_mode, bool progress, std::string_view panel_url,
                                           std::string_view token, const nlohmann::json& data, const WaitIo& io);

// An answer that is not a success, printed: its error object (the HTTP
// status filled in when it has none), else internal "answered with HTTP …".
[[nodiscard]] CliOutput cli_answer_error(bool json_mode, const PanelAnswer& answer);

// The exit code of a failure: by its code, else by its HTTP status.
[[nodiscard]] int cli_exit_code(std::string_view code, const nlohmann::json& status);

}  // namespace pellora::sessions
