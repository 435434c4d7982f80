#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {

// The agent's terminal entry, whether or not its program still runs; or
// not_running "This agent isn't running.".
[[nodiscard]] core::CommandResult<std::shared_ptr<LiveAgent>> lookup_running_agent(const OpenSession& session,
                                                                                  std::string_view agent_id);

// The agent has a terminal entry whose program runs.
[[nodiscard]] bool agent_is_live(const OpenSession& session, std::string_view agent_id);

// The bodies of the terminal commands; each answers its JSON value.
[[nodiscard]] core::CommandResult<nlohmann::json> sessions_detect_body(SessionRuntime& rt, bool refresh);
[[nodiscard]] core::CommandResult<nlohmann::json> agent_write_body(SessionRuntime& rt, std::string_view session_id,
                                                                   std::string_view agent_id, std::string_view data);
[[nodiscard]] core::CommandResult<nlohmann::json> agent_resize_body(SessionRuntime& rt, std::string_view session_id,
                                                                    std::string_view agent_id, std::uint16_t cols,
                                                                    std::uint16_t rows);
[[nodiscard]] core::CommandResult<nlohmann::json> agent_stop_body(SessionRuntime& rt, std::string_view session_id,
                                                                  std::string_view agent_id);
[[nodiscard]] core::CommandResult<nlohmann::json> agent_attach_body(SessionRuntime& rt, std::string_view session_id,
                                                                    std::string_view agent_id);
[[nodiscard]] core::CommandResult<nlohmann::json> agent_remove_body(SessionRuntime& rt, std::string_view session_id,
                                                                    std::string_view agent_id);

// "a" and six lower-case hexadecimal digits: the form of the ids agents get.
[[nodiscard]] bool is_generated_agent_id(std::string_view id);

}  // namespace pellora::sessions
