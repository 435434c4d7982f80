#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "channels/backend_command.hpp"
#include "sessions/panel/tool_result.hpp"

namespace pellora::channels {

// How long one backend step may take.
inline constexpr std::chrono::seconds backend_cli_time_limit{120};

// Runs the backend command line once with these arguments and reads the
// answer line {ok, data, error} from the end of its output: the `data` of a
// success, or the error object ({code, message, status, details}, members
// possibly missing) of a refusal or of the run itself (start failure, no
// answer, time limit). The child runs in a process group of its own, which
// is ended whole when the time runs out.
[[nodiscard]] std::expected<nlohmann::json, nlohmann::json> run_backend_cli(
    const BackendCommand& command, const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit = backend_cli_time_limit);

// The answer line among the output's lines, read from the last: the data of
// `ok` true, the error of `ok` false, else "The pellora CLI gave no answer.".
[[nodiscard]] std::expected<nlohmann::json, nlohmann::json> read_cli_reply(std::string_view output);

// A failure of a backend step as the agent receives it: the error's code
// ("internal"), message ("The pellora backend refused this."), status when
// 400 to 599 (else 502) and details.
[[nodiscard]] sessions::ToolResult backend_error_result(const nlohmann::json& error);

// {code, message}: the runner's own failures.
[[nodiscard]] nlohmann::json cli_error_object(std::string_view code, std::string_view message);

// The version-5 UUID of "{session}/{agent}/{call}/{name}" under the
// application's namespace: a repeated call sends the same ids.
[[nodiscard]] std::string mutation_id(std::string_view session_id, std::string_view agent_id,
                                      std::string_view call_id, std::string_view name);

// The text items of an array, in order, as they are; anything else is empty.
[[nodiscard]] std::vector<std::string> json_string_list(const nlohmann::json& value);

// Every value goes to the command line joined to its flag, "--flag=value",
// which it takes as the value whatever it begins with: an agent's body
// that starts with a Markdown rule ("---") or a title like "--Sale--"
// reaches the backend as the agent wrote it.
[[nodiscard]] std::string flag_arg(std::string_view flag, std::string_view value);
// "--flag=value" (untrimmed) when the value is a text that isn't blank
// once trimmed; nothing otherwise.
void push_flag_arg(std::vector<std::string>& args, std::string_view flag, const nlohmann::json& value);
// One "--flag=item" argument per item.
void push_flag_args(std::vector<std::string>& args, std::string_view flag, const std::vector<std::string>& items);
// A lone "--" and then the id: after it the command line reads every
// argument as a word, an id that begins with "--" too.
void push_record_id(std::vector<std::string>& args, std::string_view id);

}  // namespace pellora::channels
