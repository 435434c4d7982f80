#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "channels/backend_command.hpp"
#include "sessions/panel/tool_result.hpp"

namespace pellora::sessions {
class OpenSession;
}

namespace pellora::channels {

// The built-in agent's six backend actions (save, label, labels,
// content_list, publish, publication_request) for the tool call {action,
// args, callId}: each backend step is one run of the backend command line.
[[nodiscard]] sessions::ToolResult content_action(const std::shared_ptr<sessions::OpenSession>& session,
                                                  const BackendCommand& command, std::string_view agent_id,
                                                  const nlohmann::json& request);

// What every action works with: the command to run, the call's facts and
// its arguments (an object).
struct ActionCall {
    const BackendCommand& command;
    std::string session_id;
    std::filesystem::path session_folder;
    std::string agent_id;
    std::string call_id;
    std::string project_id;  // the session's
    bool tainted = false;    // the conversation has read web content
    // Tainted, and not let through everything ("skip"): it acts only on
    // its session's project.
    bool stays_in_project = false;
    nlohmann::json args;

    [[nodiscard]] std::string mutation(std::string_view name) const;
    // `project` when it is a non-empty text, else the session's project.
    [[nodiscard]] std::string project() const;
    [[nodiscard]] const nlohmann::json& arg(const char* key) const;
};

[[nodiscard]] sessions::ToolResult save_action(const ActionCall& call);
[[nodiscard]] sessions::ToolResult label_action(const ActionCall& call);
[[nodiscard]] sessions::ToolResult labels_action(const ActionCall& call);
[[nodiscard]] sessions::ToolResult content_list_action(const ActionCall& call);
[[nodiscard]] sessions::ToolResult publish_action(const ActionCall& call);
[[nodiscard]] sessions::ToolResult publication_request_action(const ActionCall& call);

// For a call that stays in its project: the backend's word on whose content
// `content_id` is, and a refusal (status 403) when it is another project's;
// `left_alone` says what was therefore not done. Nothing for other calls.
[[nodiscard]] std::optional<sessions::ToolResult> refuse_other_projects_content(const ActionCall& call,
                                                                                const std::string& content_id,
                                                                                std::string_view left_alone);

// A usage failure: status 400, nothing run.
[[nodiscard]] sessions::ToolResult usage_error(std::string message, nlohmann::json details = nullptr);

}  // namespace pellora::channels
