#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

class OpenSession;

// Waits up to `wait_ms` (at most 30 minutes) for the image job of a view that
// a tool call started, checking every 100 ms; then answers the call's
// {"status", "body"}: the job's outcome, or that it carries on in the
// background and the agent gets a message when it ends.
[[nodiscard]] nlohmann::json wait_for_images(OpenSession& session, const std::string& view_id, const std::string& call_id,
                                             std::uint64_t wait_ms, const std::atomic<bool>& cancel);

// A withdrawn call forgets its jobs; one whose process ended has their
// outcome sent as a message when they end.
void release_image_waits(OpenSession& session, const std::string& call_id, bool ended);

}  // namespace pellora::sessions
