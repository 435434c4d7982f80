/*
 * Holds a tool call until an image job ends, is stopped or runs out of time, by polling the job in
 * the session's metadata. The wait ties the job to its call id, and the release function later
 * finds jobs by that id to ask for a notice or to untie them. Both work under the session's
 * metadata lock, which the wait gives up between polls so that the job can move on.
 */
#include "sessions/policy/image_wait.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "sessions/images/image_jobs.hpp"
#include "sessions/panel/tool_result.hpp"
#include "sessions/session_runtime.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

constexpr std::uint64_t max_wait_ms = 1'800'000;

// Both callers hold the metadata lock here. A failed save is ignored, and once the session is
// closing the change stays in memory only.
void save_unless_closing(const OpenSession& session, const SessionMeta& meta) {
    if (!session.closing.load()) (void)save_session_meta(session, meta);
}

std::size_t made_count(const ImageJob& job) {
    return std::count_if(job.items.begin(), job.items.end(), [](const ImageItem& item) { return item.file.has_value(); });
}

// The view must have a job that is no longer running. A failed job without a recorded failure
// falls through to the general error at the end.
ToolResult ended_answer(const ViewMeta& view) {
    const ImageJob& job = *view.job;
    std::size_t made = made_count(job), count = job.items.size();
    if (job.state == "done")
        return tool_ok(json{{"view", view_ref_json(view)},
                            {"job", image_job_status_json(view)},
                            {"message", fmt::format("Made {} in the panel as “{}”.", made, view.title)}});
    if (job.state == "cancelled")
        return tool_error("cancelled",
                          fmt::format("The person cancelled “{}” in the panel; {} of {} made.", view.title, made, count), 409);
    if (job.state == "failed" && job.failure) return tool_error_from_failure(*job.failure);
    return tool_error("provider_error", fmt::format("“{}” ended {}; {} of {} made.", view.title, job.state, made, count), 500);
}

}  // namespace

json wait_for_images(OpenSession& session, const std::string& view_id, const std::string& call_id, std::uint64_t wait_ms,
                     const std::atomic<bool>& cancel) {
    // The cap is 30 minutes, so a wait of 3,600,000 ms is cut to 1,800,000. A wait of 0 still
    // makes one pass and answers at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(wait_ms, max_wait_ms));
    for (bool first = true;; first = false) {
        {
            std::lock_guard lock(session.meta_lock);
            auto& views = session.meta.views;
            // Looked up afresh on each pass, since the views may change while the lock is free and
            // an old iterator could dangle.
            auto view = std::find_if(views.begin(), views.end(), [&](const ViewMeta& v) { return v.id == view_id && v.job; });
            if (view == views.end())
                return tool_reply(tool_error("not_found", "These images are no longer in the session.", 404));
            ImageJob& job = *view->job;
            if (first) {
                job.call_id = call_id;
                save_unless_closing(session, session.meta);
            }
            // Checked before the stop flag and the deadline, so a job that has ended gives its
            // real outcome even when the call was stopped or timed out meanwhile.
            if (job.state != "running") return tool_reply(ended_answer(*view));
            if (cancel.load()) return tool_reply(tool_error("cancelled", "The call was stopped.", 409));
            if (std::chrono::steady_clock::now() >= deadline) {
                // The answer below promises a message at the end, so the request for it is saved
                // before the call returns.
                job.notify = true;
                save_unless_closing(session, session.meta);
                std::size_t count = job.items.size();
                return tool_reply(tool_ok(json{
                    {"view", view_ref_json(*view)},
                    {"job", image_job_status_json(*view)},
                    {"background", true},
                    {"message", fmt::format("Started {} image{} as “{}” in the background ({} made so far, job {}). "
                                            "You’ll get a message when it finishes: carry on, and don’t poll or "
                                            "generate them again.",
                                            count, count == 1 ? "" : "s", view->title, made_count(job), job.id)}}));
            }
        }
        // Sleeps outside the lock's scope; a stop is noticed at the next pass, about 100 ms later.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void release_image_waits(OpenSession& session, const std::string& call_id, bool ended) {
    std::lock_guard lock(session.meta_lock);
    bool changed = false;
    for (auto& view : session.meta.views) {
        // A job with no call id never matches, and one already notified is left alone so that it
        // isn't asked for again.
        if (!view.job || view.job->call_id != call_id || view.job->notified) continue;
        if (ended)
            view.job->notify = true;
        else
            view.job->call_id.reset();
        changed = true;
    }
    if (changed) save_unless_closing(session, session.meta);
}

}  // namespace pellora::sessions
