#pragma once

#include <memory>

#include "backend.hpp"
#include "chat_turns.hpp"

namespace pellora::provider_standin {

// Chat answers: POST …/chat/completions under /openai and POST …/messages
// under /anthropic answer with server-sent events in the family's own form
// when the request asks for a stream, else in one piece (the search forms
// of search_answers.hpp); POST …/responses under /openai answers in one
// piece. Each takes the next turn queued with POST /__control/chat (see
// README.md), or a short greeting when none is queued.
void add_chat_routes(devbackend::Backend& backend, std::shared_ptr<TurnQueue> queue);

}  // namespace pellora::provider_standin
