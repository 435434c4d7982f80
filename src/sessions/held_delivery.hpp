#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sessions/session_meta.hpp"

namespace pellora::sessions {

class OpenSession;
struct LiveAgent;

// A copy of the view a held message answers; none when the message names no
// view or the view has gone.
[[nodiscard]] std::optional<ViewMeta> find_held_view(const SessionMeta& meta, const HeldMessage& message);

// Thread body started with every terminal agent: types the opening text (a
// prompt the program could not take on its command line), then the agent's
// held messages one at a time, oldest first, each once the terminal is
// quiet; a message leaves `held` only after it went through.
void deliver_held_to_terminal(std::string agent_id, std::optional<std::string> opening,
                              std::shared_ptr<LiveAgent> agent, std::shared_ptr<OpenSession> session);

}  // namespace pellora::sessions
