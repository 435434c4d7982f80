#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sessions/images/image_provider.hpp"

namespace pellora::sessions {

class OpenSession;

// Puts a new cancel flag for the view into the session's cancel table (in
// place of an older one) and starts the job's thread, which makes the
// images at `positions` one after the other, writes them into work/images,
// keeps the job's record and the panel current, records in the registry
// whether the provider worked, and tells the agent that asked. Returns at
// once; call it without holding the session's record lock.
void start_image_job(const std::shared_ptr<OpenSession>& session, const std::string& view_id, ImageTarget target,
                     std::vector<std::size_t> positions);

// Takes the view's entry out of the cancel table only while it still holds
// this very flag: a newer start's entry stays.
void remove_cancel_entry(OpenSession& session, const std::string& view_id, const std::shared_ptr<std::atomic<bool>>& flag);

}  // namespace pellora::sessions
