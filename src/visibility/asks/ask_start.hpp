#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"

namespace pellora::sessions {
class OpenSession;
}

namespace pellora::visibility {

// The panel command behind `pellora visibility ask --out <folder>`: checks
// everything that can be checked before an assistant is paid for, attaches
// to this session's running ask into the same folder or replays a finished
// one, holds the limits, records the ask and starts its worker; answers at
// once with the ask id.
[[nodiscard]] sessions::ToolResult visibility_ask(const std::shared_ptr<sessions::OpenSession>& session,
                                                  std::string_view agent_id, const nlohmann::json& body);

// Makes the --out folder ready: not a file, made beneath the session folder
// without following links, still inside it afterwards, room for answers.json,
// writable; and the folder the kept asks go into. The checked folder, or a
// usage (400) or internal (500) failure.
[[nodiscard]] std::expected<std::filesystem::path, sessions::ToolResult> prepare_ask_out(
    const std::filesystem::path& session_folder, const std::filesystem::path& out,
    const std::filesystem::path& kept_folder);

}  // namespace pellora::visibility
