#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellora::sessions {

class OpenSession;
class SessionRuntime;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Variables that other agent tools and package managers leave behind and
// that must never reach an agent's processes.
[[nodiscard]] bool is_stripped_env_var(std::string_view name);

enum class StripLeaks { No, Yes };

// The application's own environment as NAME=VALUE texts, optionally without
// the stripped variables.
[[nodiscard]] std::vector<std::string> app_environment(StripLeaks strip);

// DO_NOT_TRACK=1 unless the application's environment has DO_NOT_TRACK.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> do_not_track_default();

// <data>/bin (the in-session command) and <data>/shell (session shell start files).
[[nodiscard]] std::filesystem::path bin_dir(const std::filesystem::path& data_dir);
[[nodiscard]] std::filesystem::path shell_dir(const std::filesystem::path& data_dir);

// The PATH every process working for an agent gets: the in-session
// command's folder, then the login shell's PATH (`agent_login_path`).
[[nodiscard]] std::string agent_command_path(const std::filesystem::path& data_dir, std::string_view login_path);

// <session>/.pellora/agents/<agent id>
[[nodiscard]] std::filesystem::path agent_dir(const std::filesystem::path& session_folder, std::string_view agent_id);
// <project folder>/shared, or nothing for an invalid project id.
[[nodiscard]] std::optional<std::filesystem::path> project_shared_dir(const std::filesystem::path& data_dir,
                                                                      std::string_view project_id);
// <data>/agent-auth/<session id>: the agents' backend sign-in.
[[nodiscard]] std::filesystem::path agent_auth_dir(const std::filesystem::path& data_dir, std::string_view session_id);

// The entry of agent_process_env that marks the processes of one run of an
// agent: its token, which every command it starts inherits.
[[nodiscard]] std::string agent_token_marker(std::string_view agent_token);

// The variables every process working for an agent gets, in order.
[[nodiscard]] EnvPairs agent_process_env(const OpenSession& session, const SessionRuntime& rt,
                                         std::string_view agent_path, std::string_view agent_id,
                                         std::string_view agent_token);

// The environment of a terminal agent: the application's own without the
// stripped variables, then TERM, COLORTERM, the agent variables and the
// extras, a later value of a name replacing an earlier one.
[[nodiscard]] std::vector<std::string> terminal_environment(const EnvPairs& agent_vars, const EnvPairs& extras);

}  // namespace pellora::sessions
