#pragma once

#include "backend.hpp"

namespace pellora::provider_standin {

// Streamed chat answers: POST …/chat/completions under /openai and
// POST …/messages under /anthropic answer with server-sent events in the
// family's own form, made from the turns queued with POST /__control/chat
// (see README.md), or a short greeting when none is queued.
void add_chat_routes(devbackend::Backend& backend);

}  // namespace pellora::provider_standin
