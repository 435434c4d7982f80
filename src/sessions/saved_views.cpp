/*
 * Records that the user saved a view, or one image of a set, into the project, and passes the news
 * on. The entry point works on the live record of an open session or on the stored one of a closed
 * session, and both go through the same recording step. For an open session the agent that made
 * the view is then told, by chat delivery or by typing into its terminal, and the panel gets an
 * event. What is needed after the meta lock is released is copied while it is held.
 */
#include "sessions/saved_views.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/try.hpp"
#include "sessions/chat/chat_deliveries.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/session_load.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_typing.hpp"

namespace pellora::sessions {
namespace {

using nlohmann::json;

// Answers both mismatches: an image number for a view that has no job, and a view with a job
// reported without one.
constexpr std::string_view one_image_only = "Name one image of an images view, and only of one.";

core::CommandError not_in_view() { return core::command_error("not_found", "This image isn’t in the view."); }

// The image part of a notice: " (image 2 of the set, work/images/x-2.png)",
// or nothing when the save was not of one image that has its file.
std::string image_part(const ViewMeta& view, const SavedItem& saved) {
    // The order of the tests matters: the item and the job must exist before the index is
    // compared. An index past the end gives no text, not an error.
    if (!saved.item || !view.job || *saved.item >= view.job->items.size()) return {};
    const auto& item = view.job->items[*saved.item];
    if (!item.file) return {};
    return fmt::format(" (image {} of the set, {})", *saved.item + 1, *item.file);
}

}  // namespace

core::CommandResult<ViewMeta> record_saved_view(SessionMeta& meta, const SavedViewReport& report) {
    std::string asset_id = clean_line_text(report.asset_id, 80);
    std::string title = clean_line_text(report.title, 120);
    std::optional<std::string> content_id;
    // A content id that cleans to nothing counts as none, so the notice speaks of an asset and not
    // of a draft.
    if (report.content_id) {
        std::string cleaned = clean_line_text(*report.content_id, 80);
        if (!cleaned.empty()) content_id = std::move(cleaned);
    }
    // Tested after cleaning, so an id made up only of removed characters is refused too. An empty
    // title is let through.
    if (asset_id.empty()) return std::unexpected(core::command_error("usage", "An asset id is required."));
    auto view = std::find_if(meta.views.begin(), meta.views.end(),
                             [&](const ViewMeta& v) { return v.id == report.view_id; });
    if (view == meta.views.end())
        return std::unexpected(core::command_error("not_found", "This view is no longer in the session."));
    if (view->job.has_value() != report.item.has_value())
        return std::unexpected(core::command_error("usage", one_image_only));
    if (view->job) {
        auto& items = view->job->items;
        // Indexes start at 0, so with four images 0 to 3 are in range and 4 is refused. An image
        // that has no file gets the same answer.
        if (*report.item >= items.size() || !items[*report.item].file) return std::unexpected(not_in_view());
        items[*report.item].saved_asset_id = asset_id;
    } else {
        view->saved_asset_id = asset_id;
    }
    // Copied once the id is set, so the caller's copy carries it. The asset id itself may be moved
    // only below, after the view or image has its own copy.
    ViewMeta changed = *view;
    const std::uint64_t now = core::now_millis();
    meta.saved.push_back(SavedItem{.view_id = std::string(report.view_id),
                                   .asset_id = std::move(asset_id),
                                   .title = std::move(title),
                                   .at = now,
                                   .version = report.version,
                                   .content_id = std::move(content_id),
                                   .item = report.item});
    meta.last_active_at = now;
    return changed;
}

std::string saved_view_notice(const ViewMeta& view, std::string_view project_name, const SavedItem& saved) {
    // Every kind but "video" is worded as an image, including a view that holds several.
    std::string_view medium = view.kind == "video" ? "video" : "image";
    std::string image = image_part(view, saved);
    // Whether a content id was recorded picks the wording: a plain asset here, a draft with its
    // asset below.
    if (!saved.content_id)
        return fmt::format("[pellora] The user saved your view “{}” (view {}){} to {} as the {} asset “{}”, asset id "
                           "{}. No reply needed.",
                           view.name, view.id, image, project_name, medium, saved.title, saved.asset_id);
    return fmt::format("[pellora] The user saved your view “{}” (view {}){} to {} as the draft “{}” in Content, "
                       "content id {}, with its {} as asset id {}. No reply needed.",
                       view.name, view.id, image, project_name, saved.title, *saved.content_id, medium,
                       saved.asset_id);
}

void send_to_agent_terminal_later(std::shared_ptr<LiveAgent> agent, std::string text) {
    // The detached thread may still run when the caller's variables are gone, so it owns the text
    // and a share of the agent.
    std::thread([agent = std::move(agent), text = std::move(text)] {
        (void)send_to_agent_terminal(*agent, text);
    }).detach();
}

core::CommandResult<json> view_saved_body(SessionRuntime& rt, std::string_view session_id, std::string_view user_id,
                                          const SavedViewReport& report) {
    // Held to the end, so the answer to whether the session is open and the write that rests on it
    // fall under one hold of the lock.
    std::lock_guard lifecycle(rt.lifecycle_lock);
    auto open = lookup_open_session(rt, session_id);
    if (!open) {
        auto loaded = PELLORA_TRY(load_owned_session(rt.data_dir, session_id, user_id, std::nullopt));
        ViewMeta view = PELLORA_TRY(record_saved_view(loaded.meta, report));
        // For a closed session the file is the only place the save goes, so a failed write fails
        // the whole call, unlike in the open case below.
        if (auto written = write_session_json(loaded.folder, loaded.meta); !written)
            return std::unexpected(core::io_error_value(written.error()));
        return json{{"view", view_meta_json(view)}, {"saved", saved_items_json(loaded.meta.saved)}};
    }
    const auto& session = *open;
    {
        std::lock_guard lock(session->meta_lock);
        // Ownership is settled before anything in the record is touched.
        PELLORA_TRY_VOID(check_session_owner(session->meta, user_id, std::nullopt));
    }
    ViewMeta view;
    std::optional<std::string> agent_kind;
    SavedItem added;
    std::vector<SavedItem> saved;
    std::string project_name;
    {
        std::lock_guard lock(session->meta_lock);
        auto& meta = session->meta;
        // A refused report returns from here with the record unchanged, before any save, notice or
        // event.
        view = PELLORA_TRY(record_saved_view(meta, report));
        // A failed write has already been reported by the save; the record
        // in memory holds the save and goes to the file with the next one.
        (void)save_session_meta(*session, meta);
        // The kind stays empty when the view's agent isn't in the record; then no agent is told,
        // but the save stands.
        for (const auto& agent : meta.agents)
            if (agent.id == view.agent_id) agent_kind = agent.kind;
        // The lock has been held since the entry was appended, so the last one is this save.
        added = meta.saved.back();
        saved = meta.saved;
        project_name = meta.project_name;
    }
    if (agent_kind == "pellora") {
        // The number passed is the new entry's index in the saved list: after a third save it is
        // 2.
        tell_chat_view_saved(session, view, saved.size() - 1, saved_view_notice(view, project_name, added));
    } else if (agent_kind && *agent_kind != "terminal") {
        auto live = lookup_running_agent(*session, view.agent_id);
        if (live && (*live)->running.load())
            send_to_agent_terminal_later(*live, saved_view_notice(view, project_name, added));
    }
    json panel_view = view_panel_json(*session, view);
    json saved_list = saved_items_json(saved);
    // The event takes copies because the same two values are moved into the answer afterwards.
    // Without an event sink the caller still gets the full answer.
    if (session->events)
        session->events->emit("session://panel", json{{"sessionId", session->id},
                                                      {"view", panel_view},
                                                      {"reason", "saved"},
                                                      {"saved", saved_list}});
    return json{{"view", std::move(panel_view)}, {"saved", std::move(saved_list)}};
}

}  // namespace pellora::sessions
