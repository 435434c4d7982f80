/*
 * Sums up stored proposals for the panel and keeps the visibility views of open sessions in step
 * with them. A notification picks the project's open sessions; a refresh reloads the proposal a
 * view names by its snapshotId, builds the state anew and replaces the old one only when the two
 * differ. Changed views are copied under the session's meta lock and announced after it is
 * released. The project-wide event goes out last, after the refreshes.
 */
#include "sessions/runtime/visibility_views.hpp"

#include "core/clock.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

// The result points into the change itself, so it must not outlive or survive an edit of it. A
// change without a text state gives an empty view, which matches no state name.
std::string_view state_of(const json& change) {
    if (!change.is_object()) return {};
    auto it = change.find("state");
    return it != change.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                 : std::string_view();
}

// Answers a reference into the proposal, or to one shared empty array when there is no usable
// list, so callers can loop unchecked but must keep the proposal alive.
const json& changes_of(const json& proposal) {
    static const json none = json::array();
    if (!proposal.is_object()) return none;
    auto it = proposal.find("changes");
    return it != proposal.end() && it->is_array() ? *it : none;
}

json member_or_null(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? json(nullptr) : *it;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

ProposalStatus proposal_status(const json& proposal) {
    const json& changes = changes_of(proposal);
    ProposalStatus status;
    bool superseded = false, decided = false;
    for (const auto& change : changes) {
        auto state = state_of(change);
        if (state == "pending") ++status.pending;
        superseded = superseded || state == "superseded";
        decided = decided || state == "accepted" || state == "declined" || state == "undone";
    }
    // Superseded plus accepted gives "decided", superseded alone gives "superseded". An empty
    // list, or one with only unknown states, also ends as "decided".
    if (status.pending > 0) status.state = "pending";
    else if (superseded && !decided) status.state = "superseded";
    else status.state = "decided";
    return status;
}

std::vector<std::string> change_check_ids(const json& change) {
    std::vector<std::string> ids;
    if (!change.is_object()) return ids;
    // An array here wins even when it is empty; the single checkId is read only when checkIds is
    // missing or not an array.
    if (auto list = change.find("checkIds"); list != change.end() && list->is_array()) {
        for (const auto& item : *list)
            if (item.is_string()) ids.push_back(item.get<std::string>());
        return ids;
    }
    if (auto one = change.find("checkId"); one != change.end() && one->is_string()) ids.push_back(one->get<std::string>());
    return ids;
}

json change_item_json(const json& change) {
    json item = json::object();
    // Members the change lacks are written as null, so each item has the same set of keys.
    for (const char* key : {"checkId", "file", "id", "impact", "op", "points", "state", "title"})
        item[key] = member_or_null(change, key);
    item["checkIds"] = change_check_ids(change);
    return item;
}

json visibility_view_state(const json& proposal, std::string_view website) {
    json items = json::array();
    std::uint64_t points = 0;
    for (const auto& change : changes_of(proposal)) {
        items.push_back(change_item_json(change));
        // The item is already listed, so it counts, but only pending changes add points: a pending
        // 3 and an accepted 5 give count 2 and points 3.
        if (state_of(change) != "pending" || !change.is_object()) continue;
        auto it = change.find("points");
        // Only whole numbers written as such count: 2.5, 2.0 and -1 add nothing.
        if (it != change.end() && it->is_number_integer() && (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
            points += it->get<std::uint64_t>();
    }
    ProposalStatus status = proposal_status(proposal);
    json state = json::object();
    // Taken before the items are moved away on the next line.
    state["count"] = items.size();
    state["changes"] = std::move(items);
    state["git"] = member_or_null(proposal, "git");
    state["pending"] = status.pending;
    state["points"] = points;
    state["projectId"] = member_or_null(proposal, "projectId");
    state["proposedAt"] = member_or_null(proposal, "proposedAt");
    state["siteUrl"] = is_blank(website) ? json(nullptr) : json(std::string(website));
    state["snapshotId"] = member_or_null(proposal, "snapshotId");
    state["state"] = status.state;
    return state;
}

void refresh_session_visibility_views(OpenSession& session, const std::filesystem::path& data_dir,
                                      ViewEvents events) {
    std::string project_id = session_project_id(session);
    std::string website = session_project(session).website;
    std::vector<ViewMeta> changed;
    {
        // Held across loading, comparing and saving, so no other holder of this lock can alter a
        // view between its comparison and its replacement.
        std::lock_guard lock(session.meta_lock);
        SessionMeta& meta = session.meta;
        for (auto& view : meta.views) {
            if (view.kind != "visibility" || !view.visibility || !view.visibility->is_object()) continue;
            auto snapshot = view.visibility->find("snapshotId");
            if (snapshot == view.visibility->end() || !snapshot->is_string()) continue;
            auto proposal = load_stored_proposal(data_dir, project_id, snapshot->get_ref<const std::string&>());
            // When the proposal can't be loaded the view keeps its last state instead of being
            // emptied.
            if (!proposal) continue;
            json state = visibility_view_state(*proposal, website);
            // Skipping equal states leaves updated_at alone and spares a save and an event when
            // nothing is new.
            if (!json_values_differ(*view.visibility, state)) continue;
            // The snapshot iterator points into the value replaced here and must not be used after
            // this.
            view.visibility = std::move(state);
            view.updated_at = core::now_millis();
            changed.push_back(view);
        }
        // A closing session isn't saved from here; its views in memory are changed all the same,
        // and announced if events are on.
        if (!changed.empty() && !session.closing.load(std::memory_order_acquire)) (void)save_session_meta(session, meta);
    }
    if (events == ViewEvents::Silent) return;
    for (const auto& view : changed) emit_panel_view(session, view, "updated");
}

void notify_visibility_changed(const SessionRuntime& rt, std::string_view project_id) {
    std::vector<std::shared_ptr<OpenSession>> sessions;
    {
        // The copied pointers keep the sessions alive, so the refreshes, which read files and take
        // meta locks, run without holding the list's lock.
        std::lock_guard lock(rt.open_sessions_lock);
        for (const auto& [id, session] : rt.open_sessions) sessions.push_back(session);
    }
    for (const auto& session : sessions)
        if (session_project_id(*session) == project_id)
            refresh_session_visibility_views(*session, rt.data_dir, ViewEvents::Emit);
    rt.emit("visibility://changed", json{{"projectId", project_id}});
}

}  // namespace pellora::sessions
