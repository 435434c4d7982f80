/*
 * Words the outcome of an image job and brings it to the agent that owns the view. The wording
 * depends only on the view passed in, and gives a full text to type plus a short line. Delivery
 * goes by the agent's kind: the chat has its own path, plain terminals get nothing, and other
 * running agents have the text typed in by a separate thread.
 */
#include "sessions/images/image_notice.hpp"

#include <thread>

#include <fmt/format.h>

#include "sessions/chat/chat_deliveries.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_typing.hpp"

namespace pellora::sessions {

std::optional<JobNotice> job_notice(const ViewMeta& view) {
    if (!view.job) return std::nullopt;
    const ImageJob& job = *view.job;
    std::vector<std::string> files;
    for (const auto& item : job.items)
        if (item.file) files.push_back(*item.file);
    const std::size_t made = files.size(), total = job.items.size();
    // 4 of 4 reads "4 images", 1 of 1 reads "1 image", and 2 of 4 reads "2 of 4 images".
    const std::string amount =
        made == total ? fmt::format("{} image{}", total, total == 1 ? "" : "s") : fmt::format("{} of {} images", made, total);
    // Begins with its own space and is empty when nothing was made, so the sentences need no
    // special case.
    const std::string listed = made > 0 ? fmt::format(" ({})", fmt::join(files, ", ")) : "";
    const std::string named = fmt::format("“{}” (view {}, job {})", view.title, view.name, job.id);

    if (job.state == "done")
        return JobNotice{fmt::format("[pellora] Your image job {} finished: made {}{}. They are in the panel. Carry on "
                                     "with what you were doing.",
                                     named, amount, listed),
                         fmt::format("{} finished", amount)};
    if (job.state == "failed") {
        std::string reason = job.failure ? job.failure->message : "the image provider failed";
        // The sentence adds its own full stop, so "Limit reached." must lose the one it has.
        if (job.failure)
            while (reason.ends_with('.')) reason.pop_back();
        return JobNotice{
            fmt::format("[pellora] Your image job {} failed: {}. Made {}{}. Nothing was retried.", named, reason, amount, listed),
            fmt::format("Images failed · {}", reason)};
    }
    if (job.state == "cancelled")
        return JobNotice{fmt::format("[pellora] The person cancelled your image job {} in the panel. Made {}{}.", named,
                                     amount, listed),
                         fmt::format("Images cancelled · made {} of {}", made, total)};
    if (job.state == "interrupted")
        return JobNotice{fmt::format("[pellora] Your image job {} was interrupted when pellora closed. Made {}{}. It was "
                                     "not retried; the provider may have charged for images that weren’t saved.",
                                     named, amount, listed),
                         fmt::format("Images interrupted · made {} of {}", made, total)};
    // A job in another state, "running" among them, has no outcome to tell.
    return std::nullopt;
}

void notify_job_owner(const std::shared_ptr<OpenSession>& session, const ViewMeta& view) {
    if (!view.job || !view.job->notify) return;
    // Stays empty when the agent is no longer in the session, which ends the delivery below. The
    // lock covers just this search and is free before the agent is contacted.
    std::string kind;
    {
        std::lock_guard lock(session->meta_lock);
        for (const auto& agent : session->meta.agents)
            if (agent.id == view.agent_id) kind = agent.kind;
    }
    if (kind == "pellora") return tell_chat_job_finished(session, view.agent_id);
    if (kind.empty() || kind == "terminal") return;
    auto agent = lookup_running_agent(*session, view.agent_id);
    auto notice = job_notice(view);
    if (!agent || !notice) return;
    // The thread outlives this call, so it gets its own copies of the session pointer and job id
    // and takes over the text and the agent; a reference to `view` could dangle.
    std::thread(type_into_agent, session, view.job->id, std::move(notice->text), std::move(*agent)).detach();
}

}  // namespace pellora::sessions
