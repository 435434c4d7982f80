#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "sessions/panel/tool_result.hpp"
#include "sessions/runtime/running_asks.hpp"

namespace pellora::sessions {
class OpenSession;
}

namespace pellora::visibility {

// Who asks into which folder with which settings: what makes an earlier ask
// the same ask.
struct AskIdentity {
    std::string project_id;
    std::string agent_id;
    std::filesystem::path out;
    std::uint64_t settings_version = 0;
    std::string site_url;
};

// The earlier finished ask of this conversation into this folder with the
// same settings and website, started less than 24 hours ago and not free:
// answered as replayed (answers.json put back when it is missing or another
// ask's), or none when there is nothing to reuse. Looks in memory, then in
// the kept asks (a record made from the kept file joins the list). The
// caller holds asks.lock.
[[nodiscard]] std::optional<sessions::ToolResult> find_reusable_ask(sessions::RunningAsks& asks,
                                                                    const std::filesystem::path& data_dir,
                                                                    const sessions::OpenSession& session,
                                                                    const AskIdentity& identity, std::uint64_t now);

// The answer the in-session command waits on for an ask it attached to.
[[nodiscard]] sessions::ToolResult attached_answer(const sessions::AskRecord& record, std::string message, bool replayed);

}  // namespace pellora::visibility
