/*
 * Starts, reports, retries and cancels the image jobs that live in a session's images views.
 * Starting and retrying follow the same path: choose a provider without holding the meta lock,
 * record the job as running and save it under that lock, then announce a copy of the view and hand
 * the runner the positions to make. The job's lasting state is in the session meta under
 * meta_lock, while running_view_jobs, under its own lock, holds the cancel flags. Cancelling
 * touches just the flag.
 */
#include "sessions/images/image_jobs.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "providers/registry.hpp"
#include "sessions/images/image_provider.hpp"
#include "sessions/images/image_runner.hpp"
#include "sessions/panel/views.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

// Exactly 4000 characters are still accepted; the prompt is measured after trimming and
// sanitizing.
constexpr std::size_t max_prompt_chars = 4000;
constexpr std::uint64_t max_images = 8;

// The pointer leads into `args` and is good only while that lives. A member set to JSON null is
// found, and is left to the callers' type checks.
const json* member(const json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// A value of another type reads as absent, so a prompt given as the number 5 ends in the same
// error as no prompt.
std::optional<std::string> text_member(const json& args, const char* key) {
    const json* value = member(args, key);
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

}  // namespace

std::uint64_t requested_image_count(const json& args) {
    const json* value = member(args, "count");
    if (!value) return 1;
    // Tested before is_number_integer, which is also true for unsigned numbers. A 0 is passed on
    // as 0, for the caller's range check to refuse, whereas -2 becomes 1 below.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) return value->get<std::int64_t>() >= 0 ? value->get<std::uint64_t>() : 1;
    if (value->is_number_float()) {
        double number = value->get<double>();
        // 3.0 gives 3, while 2.5, -1.0 and NaN fall through to 1. Converting a double that is too
        // big for the integer type is undefined, so values above 1e18 become the maximum, which
        // the caller refuses.
        if (number >= 0 && std::floor(number) == number) return number > 1e18 ? UINT64_MAX : static_cast<std::uint64_t>(number);
    }
    return 1;
}

namespace {

// The caller holds meta_lock for as long as it uses the iterator, and adding or removing views can
// invalidate it.
std::vector<ViewMeta>::iterator find_view(SessionMeta& meta, std::string_view view_id) {
    return std::find_if(meta.views.begin(), meta.views.end(), [&](const ViewMeta& v) { return v.id == view_id; });
}

// The command error a provider's failure becomes for the interface.
core::CommandError failure_command_error(const providers::Failure& failure) {
    // These four kinds keep their own code; other kinds become "provider_error", with the message
    // unchanged in both cases.
    for (std::string_view kind : {"signed_out", "unreachable", "key_rejected", "limit_reached"})
        if (failure.kind == kind) return core::command_error(kind, failure.message);
    return core::command_error("provider_error", failure.message);
}

}  // namespace

json view_ref_json(const ViewMeta& view) {
    return json{{"id", view.id}, {"name", view.name}, {"title", view.title}, {"kind", view.kind}};
}

json image_job_status_json(const ViewMeta& view) {
    if (!view.job) return nullptr;
    const ImageJob& job = *view.job;
    json files = json::array();
    // Items without a file are skipped, so an index into `files` is not a position in the job:
    // with items 0 and 2 made out of 3, count is 3, made is 2, and files[1] belongs to item 2.
    for (const auto& item : job.items)
        if (item.file) files.push_back(*item.file);
    // Taken before `files` is moved from below.
    const std::size_t made = files.size();
    return json{{"id", job.id},
                {"state", job.state},
                {"count", job.items.size()},
                {"made", made},
                {"files", std::move(files)},
                {"provider", job.provider_name},
                {"model", job.model},
                {"shape", job.shape},
                {"failure", job.failure ? providers::failure_to_json(*job.failure) : json(nullptr)}};
}

ToolResult generate_images_action(const std::shared_ptr<OpenSession>& session, std::string_view agent_id,
                                  const json& args) {
    const std::string prompt =
        core::sanitize_text(trim_text(text_member(args, "prompt").value_or("")), core::Newlines::Keep);
    if (prompt.empty()) return tool_error("usage", "Give a prompt: --prompt \"…\" or --prompt-file <file>.", 400);
    if (core::char_count(prompt) > max_prompt_chars)
        return tool_error("usage", fmt::format("The prompt is longer than {} characters.", max_prompt_chars), 400);
    const std::uint64_t count = requested_image_count(args);
    if (count < 1 || count > max_images) return tool_error("usage", fmt::format("--count is 1 to {}.", max_images), 400);
    const std::optional<std::string> shape = text_member(args, "shape");
    if (shape && *shape != "9:16" && *shape != "1:1" && *shape != "16:9")
        return tool_error("usage", "--shape is 9:16, 1:1 or 16:9.", 400);
    std::string title;
    if (auto given = text_member(args, "title"))
        title = core::first_chars(core::sanitize_text(trim_text(*given), core::Newlines::ToSpace), 120);
    if (title.empty()) title = "Images";
    // The slug decides which view is used: a later call that gives the same slug reuses the view.
    // An explicit name goes before the title, and "images" stands in when nothing usable is left.
    std::string name = view_name_slug(text_member(args, "name").value_or(title));
    if (name.empty()) name = "images";

    // The session's link to the runtime is weak and may have ended. The local pointer keeps the
    // runtime alive until this call returns.
    auto rt = session->runtime.lock();
    if (!rt || !rt->providers) return tool_error("internal", "The app is shutting down.", 503);
    // Done before the lock and before the first change, so a provider failure leaves the session
    // as it was.
    auto target = choose_image_provider(*rt->providers, shape);
    if (!target) return tool_error_from_failure(target.error());

    const std::uint64_t now = core::now_millis();
    ViewMeta copy;
    std::string reason = "created";
    {
        std::lock_guard lock(session->meta_lock);
        SessionMeta& meta = session->meta;
        auto caller = std::find_if(meta.agents.begin(), meta.agents.end(), [&](const AgentMeta& a) { return a.id == agent_id; });
        // Filled by position, so the values must stay in the order of ImageJob's fields. The job
        // asks for a notice only when the caller is an agent of this session whose kind is neither
        // "pellora" nor "terminal".
        ImageJob job{prompt, target->shape, target->provider_id, target->provider_name, target->model, "running",
                     std::vector<ImageItem>(count, ImageItem{"waiting", std::nullopt, std::nullopt}),
                     std::nullopt, now, std::nullopt, "j" + core::random_hex(6), std::nullopt,
                     caller != meta.agents.end() && caller->kind != "pellora" && caller->kind != "terminal", false};

        auto view = std::find_if(meta.views.begin(), meta.views.end(), [&](const ViewMeta& v) { return v.name == name; });
        if (view == meta.views.end()) {
            ViewMeta fresh;
            fresh.id = "v" + core::random_hex(4);
            fresh.kind = "images";
            fresh.title = title;
            fresh.name = name;
            fresh.agent_id = std::string(agent_id);
            fresh.created_at = fresh.updated_at = now;
            fresh.job = std::move(job);
            meta.views.push_back(std::move(fresh));
            // push_back may move the vector's storage, so the iterator is taken anew.
            view = std::prev(meta.views.end());
        } else if (view->kind != "images") {
            // Both refusals return before the meta is changed or saved; the prepared job is simply
            // dropped.
            return tool_error("name_in_use", fmt::format("“{}” is another kind of view; pick another --name.", name), 409);
        } else if (view->job && view->job->state == "running") {
            return tool_error("conflict",
                              fmt::format("“{}” is still generating. Wait for it, or pick another --name.", name), 409);
        } else {
            view->title = title;
            view->agent_id = std::string(agent_id);
            view->job = std::move(job);
            view->updated_at = now;
            view->saved_asset_id.reset();
            reason = "updated";
        }
        meta.last_active_at = now;
        save_session_meta(*session, meta);
        // The event, the runner and the answer use this copy, since `view` must not be touched
        // once the lock is released.
        copy = *view;
    }
    emit_panel_view(*session, copy, reason);

    // A new job makes every position: a count of 3 gives 0, 1, 2. A retry passes a selection
    // instead.
    std::vector<std::size_t> positions(count);
    for (std::size_t i = 0; i < count; ++i) positions[i] = i;
    start_image_job(session, copy.id, *target, std::move(positions));

    const std::string label =
        target->model.empty() ? target->provider_name : fmt::format("{} · {}", target->provider_name, target->model);
    return tool_ok(json{{"job", image_job_status_json(copy)},
                        {"message", fmt::format("Generating {} in the panel as “{}” ({}, from Account & settings → AI "
                                                "providers).",
                                                count, copy.title, label)},
                        {"view", view_ref_json(copy)}});
}

ToolResult image_status_action(OpenSession& session, const json& args) {
    const std::string wanted = text_member(args, "view").value_or("");
    std::lock_guard lock(session.meta_lock);
    auto& views = session.meta.views;
    // The first images view that matches by id or by name wins; views of other kinds are passed
    // over even when their name fits.
    auto view = std::find_if(views.begin(), views.end(), [&](const ViewMeta& v) {
        return v.kind == "images" && (v.id == wanted || v.name == wanted);
    });
    if (view == views.end()) return tool_error("not_found", fmt::format("No images view “{}”.", wanted), 404);
    // An agent that fetched the outcome itself needn't have it typed in too.
    if (view->job && view->job->state != "running" && view->job->notify && !view->job->notified) {
        // Taken while meta_lock is held. Code that needs both locks must take them in this order,
        // or two threads can block each other.
        std::lock_guard seen(session.seen_image_jobs_lock);
        session.seen_image_jobs.insert(view->job->id);
    }
    return tool_ok(json{{"job", image_job_status_json(*view)}, {"view", view_ref_json(*view)}});
}

core::CommandResult<json> image_retry_body(SessionRuntime& rt, std::string_view session_id, std::string_view view_id) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    auto runtime = session->runtime.lock();
    if (!runtime || !runtime->providers) return std::unexpected(core::command_error("internal", "The app is shutting down."));
    const auto still_generating = core::command_error("conflict", "These images are still generating.");
    const auto view_gone = core::command_error("not_found", "This view is no longer in the session.");
    {
        // The map is asked as well as the job's state further down, so a retry is refused while
        // either one says the job is going.
        std::lock_guard lock(session->running_view_jobs_lock);
        if (session->running_view_jobs.contains(std::string(view_id))) return std::unexpected(still_generating);
    }
    std::string shape;
    {
        std::lock_guard lock(session->meta_lock);
        auto view = find_view(session->meta, view_id);
        if (view == session->meta.views.end() || !view->job) return std::unexpected(view_gone);
        shape = view->job->shape;
    }
    // Chosen between two locked sections, so the view may change or vanish meanwhile. The next
    // section therefore looks it up and checks it again.
    auto target = choose_image_provider(*runtime->providers, shape);
    if (!target) return std::unexpected(failure_command_error(target.error()));

    std::vector<std::size_t> positions;
    ViewMeta copy;
    {
        std::lock_guard lock(session->meta_lock);
        auto view = find_view(session->meta, view_id);
        if (view == session->meta.views.end() || !view->job) return std::unexpected(view_gone);
        ImageJob& job = *view->job;
        if (job.state == "running") return std::unexpected(still_generating);
        // Finished images are kept: if items 0 and 2 of 4 have files, positions becomes 1, 3.
        for (std::size_t i = 0; i < job.items.size(); ++i)
            if (!job.items[i].file) positions.push_back(i);
        if (positions.empty()) return std::unexpected(core::command_error("conflict", "Every image here was made."));
        for (std::size_t i : positions) job.items[i].state = "waiting";
        // The new id sets this run apart from the last one, which may already be listed in
        // seen_image_jobs.
        job.id = "j" + core::random_hex(6);
        job.call_id.reset();
        // With notify off, notify_job_owner returns at once, so the agent is not told about a
        // retry made from the interface.
        job.notify = job.notified = false;
        job.state = "running";
        job.failure.reset();
        job.ended_at.reset();
        job.provider_id = target->provider_id;
        job.provider_name = target->provider_name;
        job.model = target->model;
        const std::uint64_t now = core::now_millis();
        view->updated_at = now;
        session->meta.last_active_at = now;
        save_session_meta(*session, session->meta);
        copy = *view;
    }
    emit_panel_view(*session, copy, "updated");
    start_image_job(session, copy.id, *target, std::move(positions));
    return view_panel_json(*session, copy);
}

// Answers as soon as the flag is raised, without waiting for the job to stop; the job's state in
// the meta is not changed here. The lock keeps the entry in place while its flag is set.
core::CommandResult<json> image_cancel_body(SessionRuntime& rt, std::string_view session_id, std::string_view view_id) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    std::lock_guard lock(session->running_view_jobs_lock);
    auto entry = session->running_view_jobs.find(std::string(view_id));
    if (entry == session->running_view_jobs.end())
        return std::unexpected(core::command_error("conflict", "These images aren’t generating."));
    entry->second->store(true);
    return json(nullptr);
}

}  // namespace pellora::sessions
