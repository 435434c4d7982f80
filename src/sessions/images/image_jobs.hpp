#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "sessions/panel/tool_result.hpp"

namespace pellora::sessions {

class OpenSession;
class SessionRuntime;

// {id, name, title, kind} of a view.
[[nodiscard]] nlohmann::json view_ref_json(const ViewMeta& view);

// Null without a job; else {id, state, count, made, files, provider, model,
// shape, failure}.
[[nodiscard]] nlohmann::json image_job_status_json(const ViewMeta& view);

// How many images an `image_generate` action's arguments ask for: its
// "count" when that is a non-negative whole number (3.0 included), else 1.
[[nodiscard]] std::uint64_t requested_image_count(const nlohmann::json& args);

// The action `image_generate`: checks the arguments, chooses the provider,
// creates or reuses the images view of that name and starts the job.
// Nothing is written when a check fails.
[[nodiscard]] ToolResult generate_images_action(const std::shared_ptr<OpenSession>& session, std::string_view agent_id,
                                                const nlohmann::json& args);

// The panel command `image_status`: the images view named by `view` (its id
// or its name) and its job.
[[nodiscard]] ToolResult image_status_action(OpenSession& session, const nlohmann::json& args);

// The interface's commands: make again the images of a job that were not
// made, and cancel a running job.
[[nodiscard]] core::CommandResult<nlohmann::json> image_retry_body(SessionRuntime& rt, std::string_view session_id,
                                                                   std::string_view view_id);
[[nodiscard]] core::CommandResult<nlohmann::json> image_cancel_body(SessionRuntime& rt, std::string_view session_id,
                                                                    std::string_view view_id);

}  // namespace pellora::sessions
