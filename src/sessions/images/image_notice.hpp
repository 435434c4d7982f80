#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sessions/session_meta.hpp"

namespace pellora::sessions {

class OpenSession;

// What the asking agent is told when its image job ends: the text it reads
// and a short summary.
struct JobNotice {
    std::string text;
    std::string summary;
};

// None while the job runs, for a view without a job and for states the
// notices have no words for.
[[nodiscard]] std::optional<JobNotice> job_notice(const ViewMeta& view);

// Tells the agent that asked for the job how it ended, when it wants to be
// told: a terminal agent gets the notice typed in once it is idle, unless it
// fetched the outcome itself first; the built-in agent gets it through its
// chat queue. A plain shell is told nothing.
void notify_job_owner(const std::shared_ptr<OpenSession>& session, const ViewMeta& view);

}  // namespace pellora::sessions
