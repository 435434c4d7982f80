/*
 * Turns an open session into the JSON that the interface reads, whole through session_snapshot or
 * one view at a time through emit_panel_view. Both build views with view_panel_json, so a view has
 * the same shape in a full load and in a single update. The stored form of a view is the base, and
 * live facts such as urls and running jobs are laid over it. The locks for running jobs and for
 * the resumable list are each held only for one short read, never together.
 */
#include "sessions/session_snapshot.hpp"

#include <nlohmann/json.hpp>

#include "sessions/chat/chat_state.hpp"
#include "sessions/terminals/agent_summary.hpp"
#include "sessions/session_runtime.hpp"

using nlohmann::json;

namespace pellora::sessions {

std::string encode_url_path(std::string_view path) {
    static constexpr std::string_view special = "\"#%/<>?\\`{}";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        // The unsigned cast keeps bytes from 0x80 up positive, so the range test catches them and
        // the hex index stays within 0 to 15. A space becomes %20, and the two bytes C3 A9 become
        // %C3%A9. A percent sign is encoded too, so encoding a path twice changes it again.
        auto b = static_cast<unsigned char>(ch);
        if (ch == '/') {
            out.push_back('/');  // the separator between parts stays
        } else if (b <= 0x20 || b >= 0x7F || special.find(ch) != std::string_view::npos) {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

json view_panel_json(const OpenSession& session, const ViewMeta& view) {
    json out = view_meta_json(view);
    // Once closing is set the base is empty, and each url is then the encoded path alone.
    std::string base = session.closing.load(std::memory_order_acquire) ? "" : session.panel_addresses().view_base;
    if (view.file) out["url"] = base + encode_url_path(*view.file);
    if (view.job && out.contains("job")) {
        auto& items = out["job"]["items"];
        // job_json writes images in list order, so index i names the same image on both sides. An
        // image without a file gets no url key.
        for (std::size_t i = 0; i < view.job->items.size() && i < items.size(); ++i)
            if (view.job->items[i].file) items[i]["url"] = base + encode_url_path(*view.job->items[i].file);
    }
    {
        std::lock_guard lock(session.running_view_jobs_lock);
        // Taken from the set of running jobs, not from the state stored in the record.
        out["live"] = session.running_view_jobs.contains(view.id);
    }
    return out;
}

json saved_items_json(const std::vector<SavedItem>& saved) {
    json out = json::array();
    for (const auto& s : saved) {
        json item = {{"viewId", s.view_id}, {"assetId", s.asset_id}, {"title", s.title}, {"at", s.at}, {"version", s.version}};
        if (s.content_id) item["contentId"] = *s.content_id;
        if (s.item) item["item"] = *s.item;
        out.push_back(std::move(item));
    }
    return out;
}

namespace {

json exit_json(const std::optional<ExitInfo>& e) {
    if (!e) return nullptr;
    return {{"code", e->code ? json(*e->code) : json(nullptr)}, {"success", e->success}, {"byApp", e->by_app}, {"at", e->at}};
}

}  // namespace

json agent_summary(const OpenSession& session, const AgentMeta& agent, const SessionMeta& meta) {
    bool waiting = false;
    // An agent counts as waiting while at least one of its question views has no answer.
    for (const auto& view : meta.views)
        if (view.kind == "question" && view.agent_id == agent.id && !view.answer) waiting = true;
    std::size_t held = 0;
    for (const auto& h : meta.held)
        if (h.agent_id == agent.id) ++held;
    json out = {
        {"id", agent.id},   {"kind", agent.kind},   {"name", agent.name},
        {"waiting", waiting}, {"startedAt", agent.started_at ? json(*agent.started_at) : json(nullptr)},
        {"exit", exit_json(agent.last_exit)}, {"held", held},
    };
    if (agent.kind == "pellora") {
        fill_chat_summary(session, agent, out);
        return out;
    }
    fill_terminal_summary(session, agent, waiting, out);
    return out;
}

// Built from the published record, so that it never waits for a save that
// holds the record's lock: it runs on the main thread for session_get.
json session_snapshot(const OpenSession& session) {
    // The shared pointer keeps this record alive while the reference below is in use, even if a
    // newer one is published meanwhile.
    const std::shared_ptr<const SessionMeta> record = session.published_meta();
    const SessionMeta& copy = *record;
    json agents = json::array();
    for (const auto& agent : copy.agents) agents.push_back(agent_summary(session, agent, copy));
    json views = json::array();
    for (const auto& view : copy.views) views.push_back(view_panel_json(session, view));
    std::vector<std::string> resumable;
    {
        // Copied under the lock, so that the JSON is built after it is released.
        std::lock_guard lock(session.resumable_lock);
        resumable = session.resumable;
    }
    PanelAddresses addresses = session.panel_addresses();
    return json{
        {"id", copy.id},
        {"name", copy.name},
        {"projectId", copy.project_id},
        {"projectName", copy.project_name},
        {"dir", session.folder.string()},
        {"origin", addresses.origin},
        {"viewBase", addresses.view_base},
        {"createdAt", copy.created_at},
        {"lastActiveAt", copy.last_active_at},
        {"agents", std::move(agents)},
        {"views", std::move(views)},
        {"saved", saved_items_json(copy.saved)},
        {"resumable", resumable},
        {"agentAuth", session.agent_auth.load(std::memory_order_acquire)},
    };
}

void emit_panel_view(const OpenSession& session, const ViewMeta& view, std::string_view reason) {
    if (!session.events) return;
    session.events->emit("session://panel",
                         json{{"sessionId", session.id}, {"view", view_panel_json(session, view)}, {"reason", reason}});
}

}  // namespace pellora::sessions
