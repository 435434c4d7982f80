#include "sessions/terminals/agent_summary.hpp"

#include <cctype>
#include <cstdint>
#include <mutex>

#include <nlohmann/json.hpp>

#include "sessions/terminals/agent_catalogue.hpp"
#include "sessions/terminals/agent_detect.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"

namespace pellora::sessions {

std::string_view terminal_agent_status(const AgentMeta& agent, bool live, bool seen_output, bool waiting) {
    if (live) {
        if (agent.kind == "terminal") return "shell";
        if (waiting) return "waiting";
        if (!seen_output) return "starting";
        return "running";
    }
    if (!agent.last_exit || agent.last_exit->by_app) return "stopped";
    return agent.last_exit->success ? "exited" : "crashed";
}

bool claude_can_resume(const AgentMeta& agent) {
    if (agent.kind != "claude" || !agent.claude_session_id) return false;
    const std::string& id = *agent.claude_session_id;
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    }
    return true;
}

void fill_terminal_summary(const OpenSession& session, const AgentMeta& agent, bool waiting, nlohmann::json& out) {
    bool live = false, seen_output = false;
    std::shared_ptr<LiveAgent> entry;
    {
        std::lock_guard lock(session.live_agents_lock);
        if (auto it = session.live_agents.find(agent.id); it != session.live_agents.end()) entry = it->second;
    }
    if (entry && entry->running.load()) {
        live = true;
        std::lock_guard lock(entry->output_lock);
        seen_output = entry->output.seen_output;
    }
    const AgentCliEntry* row = agent_cli_entry(agent.kind);
    std::optional<std::string> version;
    if (auto rt = session.runtime.lock()) version = detected_version(*rt, agent.kind);
    out["status"] = terminal_agent_status(agent, live, seen_output, waiting);
    out["running"] = live;
    out["cmd"] = row ? std::string(row->cmd) : std::string("shell");
    out["mono"] = row ? std::string(row->mono) : std::string(">_");
    out["version"] = version ? nlohmann::json(*version) : nlohmann::json(nullptr);
    out["canResume"] = claude_can_resume(agent);
}

nlohmann::json agent_summary_of(const OpenSession& session, std::string_view agent_id) {
    SessionMeta copy = copy_session_meta(session);
    for (const auto& agent : copy.agents)
        if (agent.id == agent_id) return agent_summary(session, agent, copy);
    return nullptr;
}

nlohmann::json emit_agent_changed(const OpenSession& session, std::string_view agent_id) {
    // A summary is read and sent in one step, in turn with every other: two
    // threads (a start's answer, the first output of the program it started)
    // would otherwise send theirs in either order, and a stale "starting" could
    // arrive after "running" and stay.
    // Each carries its place in that order (`rev`), so that the page keeps
    // the newer of a command's answer and an event that overtook it.
    static std::mutex ordered;
    static std::uint64_t last_rev = 0;
    std::lock_guard lock(ordered);
    nlohmann::json summary = agent_summary_of(session, agent_id);
    if (summary.is_null()) return summary;
    summary["rev"] = ++last_rev;
    if (session.events) session.events->emit("session://agent", nlohmann::json{{"sessionId", session.id}, {"agent", summary}});
    return summary;
}

}  // namespace pellora::sessions
