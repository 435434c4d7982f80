#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "sessions/session_meta.hpp"

namespace pellora::sessions {

class SessionRuntime;
struct LiveAgent;

// What the person saved into the project, as the interface reports it.
struct SavedViewReport {
    std::string_view view_id;
    std::string_view asset_id;
    std::string_view title;
    std::uint64_t version = 0;
    std::optional<std::string_view> content_id;
    std::optional<std::uint64_t> item;  // 0-based image of an images view's job
};

// Records the save in the record (the view's or the image's savedAssetId,
// one more saved item, lastActiveAt) and answers a copy of the changed view.
// Every check comes before the first change, so a failure changes nothing.
[[nodiscard]] core::CommandResult<ViewMeta> record_saved_view(SessionMeta& meta, const SavedViewReport& report);

// The words that tell the agent which made the view what became of it.
[[nodiscard]] std::string saved_view_notice(const ViewMeta& view, std::string_view project_name,
                                            const SavedItem& saved);

// Types the text into the agent's terminal on a thread of its own; a failed
// typing is of no consequence to the caller, which does not wait.
void send_to_agent_terminal_later(std::shared_ptr<LiveAgent> agent, std::string text);

// The body of view_saved: records the save (open or closed session), and for
// an open one announces it and tells a running command-line agent.
[[nodiscard]] core::CommandResult<nlohmann::json> view_saved_body(SessionRuntime& rt, std::string_view session_id,
                                                                  std::string_view user_id,
                                                                  const SavedViewReport& report);

}  // namespace pellora::sessions
