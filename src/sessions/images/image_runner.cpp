#include "sessions/images/image_runner.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "providers/codex_app_server.hpp"
#include "providers/provider_http.hpp"
#include "providers/registry.hpp"
#include "sessions/images/image_files.hpp"
#include "sessions/images/image_notice.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"
#include "sessions/terminals/login_path.hpp"

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;
using providers::Failure;
using providers::ImageResult;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The one result of a worker. The worker holds the sending end; when it ends
// without sending, the waiting side learns so instead of waiting on.
struct OneShot {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<ImageResult> result;
    bool sender_gone = false;
};

class Sender {
public:
    explicit Sender(std::shared_ptr<OneShot> slot) : m_slot(std::move(slot)) {}
    Sender(Sender&&) = default;
    ~Sender() {
        if (!m_slot) return;
        std::lock_guard lock(m_slot->lock);
        m_slot->sender_gone = true;
        m_slot->changed.notify_all();
    }
    void send(ImageResult result) {
        std::lock_guard lock(m_slot->lock);
        m_slot->result = std::move(result);
        m_slot->changed.notify_all();
    }

private:
    std::shared_ptr<OneShot> m_slot;
};

Failure cancelled() { return providers::provider_failure("cancelled", "Cancelled."); }

// Starts the worker for one image; its result arrives in the answered slot.
std::shared_ptr<OneShot> start_worker(providers::ImageWorkerInputs inputs) {
    auto slot = std::make_shared<OneShot>();
    try {
        std::thread([inputs = std::move(inputs), sender = Sender(slot)]() mutable {
            try {
                sender.send(inputs.image == "codex" ? providers::codex_image_turn(inputs)
                                                    : providers::provider_image_request(inputs));
            } catch (...) {
                // Ending without a result is what the job reports.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the sender was dropped with the lambda.
    }
    return slot;
}

// Waits for the worker in tenths of a second, so a cancel is seen within
// one period even while the provider keeps the worker busy.
ImageResult wait_for_image(OneShot& slot, const std::atomic<bool>& cancel) {
    if (cancel.load()) return std::unexpected(cancelled());
    std::unique_lock lock(slot.lock);
    for (;;) {
        if (slot.changed.wait_for(lock, 100ms, [&] { return slot.result.has_value() || slot.sender_gone; })) {
            if (slot.result) return std::move(*slot.result);
            return std::unexpected(
                providers::provider_failure("provider_error", "The image request stopped unexpectedly."));
        }
        if (cancel.load()) return std::unexpected(cancelled());
    }
}

// One change of the job's record under the session's lock, saved at once;
// answers a copy of the view, or nothing when the view or its job is gone.
// A closing session's record is left as the close saved it, the job
// "running": its next open calls the job interrupted.
template <class Change>
std::optional<ViewMeta> change_record(OpenSession& session, const std::string& view_id, Change&& change) {
    std::lock_guard lock(session.meta_lock);
    if (session.closing.load()) return std::nullopt;
    auto& views = session.meta.views;
    auto view = std::find_if(views.begin(), views.end(), [&](const ViewMeta& v) { return v.id == view_id; });
    if (view == views.end() || !view->job) return std::nullopt;
    change(*view->job);
    const std::uint64_t now = core::now_millis();
    view->updated_at = now;
    session.meta.last_active_at = now;
    save_session_meta(session, session.meta);
    return *view;
}

void set_item_state(OpenSession& session, const std::string& view_id, std::size_t position, std::string_view state,
                    const std::optional<std::string>& file = std::nullopt, bool announce = false) {
    auto copy = change_record(session, view_id, [&](ImageJob& job) {
        if (position >= job.items.size()) return;
        job.items[position].state = std::string(state);
        if (file) job.items[position].file = file;
    });
    if (copy && announce) emit_panel_view(session, *copy, "updated");
}

// Records in the registry whether the provider worked: a success mends a
// "bad" record, a refused key or sign-in marks it "bad", a used-up limit is
// only noted. A failed save keeps the registry as it was.
void record_provider_outcome(providers::ProviderRegistry& registry, const std::string& provider_id,
                             const std::optional<Failure>& failure) {
    std::lock_guard writers(registry.writers_lock);
    providers::Config config = registry.copy_config();
    auto record = std::find_if(config.providers.begin(), config.providers.end(),
                               [&](const providers::Record& r) { return r.id == provider_id; });
    if (record == config.providers.end()) return;
    bool changed = false;
    if (!failure) {
        if (record->status == "bad" || record->last_error) {
            record->status = "ok";
            record->last_error.reset();
            changed = true;
        }
    } else if (failure->kind == "signed_out" || failure->kind == "key_rejected") {
        record->status = "bad";
        record->last_error = failure;
        changed = true;
    } else if (failure->kind == "limit_reached") {
        record->last_error = failure;
        changed = true;
    }
    if (!changed) return;
    if (auto saved = providers::save_providers_file(registry, config); !saved) {
        std::fputs(fmt::format("pellora: could not save providers.json: {}\n", saved.error().message).c_str(), stderr);
        return;
    }
    registry.replace_config(std::move(config));
}

struct JobRun {
    std::shared_ptr<OpenSession> session;
    std::string view_id;
    std::string file_base;
    std::string prompt;
    ImageTarget target;
    std::vector<std::size_t> positions;
    CancelFlag cancel;
};

void image_job(JobRun run) {
    OpenSession& session = *run.session;
    std::string login_path;
    if (run.target.image == "codex")
        if (auto rt = session.runtime.lock()) login_path = agent_login_path(*rt, false);

    std::optional<Failure> failure;
    std::size_t made = 0;
    auto stopping = [&] { return run.cancel->load() || session.closing.load(); };
    for (std::size_t position : run.positions) {
        if (stopping()) break;
        set_item_state(session, run.view_id, position, "working", std::nullopt, true);

        auto slot = start_worker({run.target.provider_name, run.target.base_url, run.target.model, run.target.shape,
                                  run.target.key, run.target.image, run.target.proto, run.prompt, session.folder,
                                  login_path, run.cancel});
        ImageResult result = wait_for_image(*slot, *run.cancel);
        slot.reset();
        if (!result) {
            const bool was_cancel = result.error().kind == "cancelled";
            set_item_state(session, run.view_id, position, was_cancel ? "cancelled" : "failed");
            if (!was_cancel) failure = std::move(result.error());
            break;
        }
        if (stopping()) {
            set_item_state(session, run.view_id, position, "cancelled");
            break;
        }
        auto written = write_image_file(session.folder, run.file_base, position, result->extension, result->bytes);
        if (!written) {
            set_item_state(session, run.view_id, position, "failed");
            failure = providers::provider_failure(
                "provider_error", fmt::format("Couldn’t write the image to the session folder ({}).", written.error()));
            break;
        }
        set_item_state(session, run.view_id, position, "done", *written, true);
        ++made;
    }

    if (failure || made > 0)
        if (auto rt = session.runtime.lock(); rt && rt->providers)
            record_provider_outcome(*rt->providers, run.target.provider_id, failure);

    const bool was_cancelled = run.cancel->load();
    if (session.closing.load()) {
        // The saved record keeps "running"; the next open calls it interrupted.
        remove_cancel_entry(session, run.view_id, run.cancel);
        return;
    }
    auto copy = change_record(session, run.view_id, [&](ImageJob& job) {
        for (auto& item : job.items)
            if (item.state == "waiting" || item.state == "working") item.state = failure ? "failed" : "cancelled";
        job.state = failure ? "failed" : was_cancelled ? "cancelled" : "done";
        job.failure = failure;
        job.ended_at = core::now_millis();
    });
    remove_cancel_entry(session, run.view_id, run.cancel);
    if (!copy) return;
    emit_panel_view(session, *copy, "updated");
    notify_job_owner(run.session, *copy);
}

}  // namespace

void start_image_job(const std::shared_ptr<OpenSession>& session, const std::string& view_id, ImageTarget target,
                     std::vector<std::size_t> positions) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(session->running_view_jobs_lock);
        session->running_view_jobs[view_id] = cancel;
    }
    JobRun run{session, view_id, "image", "", std::move(target), std::move(positions), std::move(cancel)};
    {
        std::lock_guard lock(session->meta_lock);
        for (const auto& view : session->meta.views) {
            if (view.id != view_id) continue;
            run.file_base = view.name;
            if (view.job) run.prompt = view.job->prompt;
        }
    }
    std::thread(image_job, std::move(run)).detach();
}

void remove_cancel_entry(OpenSession& session, const std::string& view_id, const CancelFlag& flag) {
    std::lock_guard lock(session.running_view_jobs_lock);
    if (auto it = session.running_view_jobs.find(view_id); it != session.running_view_jobs.end() && it->second == flag)
        session.running_view_jobs.erase(it);
}

}  // namespace pellora::sessions
