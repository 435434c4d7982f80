/*
 * Changes the live state of the conversation and tells the shell about it, both within one hold of
 * m_lock. A run goes from start_run through messages and tool calls to end_run, which wipes what
 * is still under way. Finished entries, the run marker and the token totals go to the store;
 * half-made messages and the output of running tools are kept in memory for snapshots. When an
 * entry can't be stored, the caller gets the error and no event goes out.
 */
#include "host/live_conversation.hpp"

#include <cstdio>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/written_json.hpp"
#include "protocol/snapshot_line.hpp"

namespace pellora::agent {

using nlohmann::json;

json make_entry(const std::string& kind) {
    return {{"id", "e-" + core::random_hex(8)}, {"kind", kind}, {"at", core::now_millis()}};
}

// Takes up the token totals of an earlier process. A stored value that isn't an object is ignored,
// and counting starts from nothing.
LiveConversation::LiveConversation(ConversationStore& store, LineWriter& out) : m_store(store), m_out(out) {
    if (auto usage = m_store.value("usage"); usage && usage->is_object()) m_usage = *usage;
}

// The lock is held until the line is written, so no event can slip in between the state and its
// number. After events 1 to 7 the snapshot carries 7, and the next event is 8: a snapshot uses up
// no number.
void LiveConversation::send_snapshot() {
    std::lock_guard guard(m_lock);
    json snapshot = {{"run", m_run},
                     {"generation", m_partial.is_null() ? json() : json{{"message", m_partial}}},
                     {"tools", m_tools},
                     {"compactions", m_compactions}};
    // The entries go in as stored: they are most of the line.
    auto members = core::text_around_member(snapshot, "entries");
    write_snapshot_line(m_out, m_seq, members.before, m_store.entries_text(), members.after);
}

// The caller must hold m_lock. Numbering and writing in the same hold keeps the lines in the order
// of their numbers.
void LiveConversation::emit_locked(json events) {
    ++m_seq;
    m_out.write_line(json{{"t", "ev"}, {"seq", m_seq}, {"kind", "events"}, {"events", std::move(events)}}.dump());
}

void LiveConversation::emit(const json& event) {
    std::lock_guard guard(m_lock);
    emit_locked(json::array({event}));
}

std::expected<void, std::string> LiveConversation::append(const json& entry) {
    std::lock_guard guard(m_lock);
    auto added = m_store.append(entry);
    if (!added) return std::unexpected(added.error());
    // When the store reports that it added nothing, no event is sent, and the call still succeeds.
    if (*added) emit_locked(json::array({{{"type", "entry_appended"}, {"entry", entry}}}));
    return {};
}

void LiveConversation::start_run(const json& inputs) {
    std::lock_guard guard(m_lock);
    m_run = {{"inputs", inputs}, {"startedAt", core::now_millis()}};
    // The stored copy outlives the process: Host::note_interruption finds it if the run never got
    // to end_run. If it can't be stored, the run goes on regardless.
    if (auto stored = m_store.set_value("run", m_run); !stored)
        std::fprintf(stderr, "pellora-agent: can't record the run: %s\n", stored.error().c_str());
    emit_locked(json::array({{{"type", "run_start"}, {"inputs", inputs}}}));
}

// Also drops a message or tool call that got no end of its own, so later snapshots don't show it
// as running. Compactions stay listed until compaction_ended takes them off.
void LiveConversation::end_run() {
    std::lock_guard guard(m_lock);
    m_run = nullptr;
    m_partial = nullptr;
    m_tools = json::object();
    if (auto cleared = m_store.clear_value("run"); !cleared)
        std::fprintf(stderr, "pellora-agent: can't record the run's end: %s\n", cleared.error().c_str());
    emit_locked(json::array({{{"type", "run_end"}}}));
}

bool LiveConversation::run_open() const {
    std::lock_guard guard(m_lock);
    return !m_run.is_null();
}

void LiveConversation::begin_message(const json& message) {
    std::lock_guard guard(m_lock);
    m_partial = message;
    emit_locked(json::array({{{"type", "message_start"}, {"message", message}}}));
}

void LiveConversation::update_message(const json& changes) {
    std::lock_guard guard(m_lock);
    // Changes that come without a begin_message build on an empty assistant message.
    if (m_partial.is_null()) m_partial = {{"role", "assistant"}, {"content", json::array()}};
    auto& content = m_partial["content"];
    for (const auto& change : changes) {
        std::string type = change.value("type", "");
        std::size_t index = change.value("contentIndex", std::size_t{0});
        // A block may land past the end of the content. With one block present and index 3, empty
        // objects are added until there are four, and the last one is replaced by the block. A
        // delta needs its block to exist already; otherwise m_partial stays as it is, though the
        // event still carries the change.
        if (change.contains("block")) {
            while (content.size() <= index) content.push_back(json::object());
            content[index] = change["block"];
        } else if ((type == "text_delta" || type == "thinking_delta") && index < content.size()) {
            const char* member = type == "text_delta" ? "text" : "thinking";
            content[index][member] = content[index].value(member, "") + change.value("delta", "");
        }
    }
    emit_locked(json::array({{{"type", "message_update"}, {"changes", changes}}}));
}

std::expected<void, std::string> LiveConversation::end_message(const json& entry) {
    std::lock_guard guard(m_lock);
    // Cleared before storing, so a failed append leaves no half-made message in later snapshots.
    m_partial = nullptr;
    auto added = m_store.append(entry);
    if (!added) return std::unexpected(added.error());
    json message = entry.contains("model") && entry["model"].is_array() && !entry["model"].empty() ? entry["model"][0] : json();
    emit_locked(json::array({{{"type", "message_end"}, {"message", message}, {"entry", entry}}}));
    return {};
}

void LiveConversation::tool_started(const std::string& call_id, const std::string& name, const json& args) {
    std::lock_guard guard(m_lock);
    m_tools[call_id] = {{"name", name}, {"status", "running"}, {"output", ""}};
    emit_locked(json::array({{{"type", "tool_execution_start"}, {"toolCallId", call_id}, {"toolName", name}, {"args", args}}}));
}

void LiveConversation::tool_output(const std::string& call_id, const json& update, const std::string& output) {
    std::lock_guard guard(m_lock);
    // Without the check, operator[] would create an entry for a call that isn't running, with an
    // output but no name or status. The whole output goes into the state, while the event carries
    // just the update.
    if (m_tools.contains(call_id)) m_tools[call_id]["output"] = output;
    emit_locked(json::array({{{"type", "tool_execution_update"}, {"toolCallId", call_id}, {"output", update}}}));
}

std::expected<void, std::string> LiveConversation::tool_ended(const std::string& call_id, const json& entry) {
    std::lock_guard guard(m_lock);
    // Taken off the running tools even when the result can't be stored.
    m_tools.erase(call_id);
    auto added = m_store.append(entry);
    if (!added) return std::unexpected(added.error());
    emit_locked(json::array({{{"type", "tool_execution_end"}, {"toolCallId", call_id}, {"entry", entry}}}));
    return {};
}

void LiveConversation::compaction_started(const std::string& id) {
    std::lock_guard guard(m_lock);
    m_compactions.push_back(id);
    emit_locked(json::array({{{"type", "compaction_start"}, {"id", id}}}));
}

// Rebuilds the list without the id. An unknown id leaves the list as it was, and the event is sent
// all the same.
void LiveConversation::compaction_ended(const std::string& id) {
    std::lock_guard guard(m_lock);
    json left = json::array();
    for (const auto& running : m_compactions)
        if (running != id) left.push_back(running);
    m_compactions = std::move(left);
    emit_locked(json::array({{{"type", "compaction_end"}, {"id", id}}}));
}

void LiveConversation::add_usage(const std::string& model, const json& increments) {
    std::lock_guard guard(m_lock);
    json& totals = m_usage[model];
    // A model seen for the first time has a null here, which becomes an empty object. From then on
    // counters add up: 1200 stored input tokens and an answer with 300 give 1500, and a missing
    // counter counts as 0.
    if (!totals.is_object()) totals = json::object();
    for (const char* counter : {"input", "output", "cacheRead", "cacheWrite"})
        totals[counter] = totals.value(counter, std::uint64_t{0}) + increments.value(counter, std::uint64_t{0});
    // The answer brings its cost as a plain number, while the totals keep it as {"total"}: a total
    // of 0.5 and a cost of 0.25 give {"total": 0.75}.
    double cost = totals.contains("cost") ? totals["cost"].value("total", 0.0) : 0.0;
    totals["cost"] = {{"total", cost + increments.value("cost", 0.0)}};
    if (auto stored = m_store.set_value("usage", m_usage); !stored)
        std::fprintf(stderr, "pellora-agent: can't record token use: %s\n", stored.error().c_str());
    emit_locked(json::array({{{"type", "usage_changed"}, {"usage", {{"models", m_usage}}}}}));
}

}  // namespace pellora::agent
