#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/line_io.hpp"
#include "store/conversation_store.hpp"

namespace pellora::agent {

// A new entry of the given kind with a fresh id and the time now; the
// caller adds its members ("model", "data", …).
[[nodiscard]] nlohmann::json make_entry(const std::string& kind);

// The conversation as the shell sees it: the stored entries plus what is
// under way (the run, the message being generated, running tools, running
// summaries). Every change is stored first and then told as one "ev" line,
// under one lock, so the numbering of the lines and the content of a
// snapshot always agree.
class LiveConversation {
public:
    LiveConversation(ConversationStore& store, LineWriter& out);

    // {entries, run, generation, tools, compactions} as one "snapshot" line
    // numbered with the last event's number.
    void send_snapshot();

    [[nodiscard]] std::expected<void, std::string> append(const nlohmann::json& entry);
    [[nodiscard]] std::vector<nlohmann::json> entries() const { return m_store.entries(); }
    [[nodiscard]] ConversationStore& store() { return m_store; }

    void start_run(const nlohmann::json& inputs);
    void end_run();
    [[nodiscard]] bool run_open() const;

    void begin_message(const nlohmann::json& message);
    // Changes as the chat applies them: "text_start", "thinking_start",
    // "toolcall_start" and "block" put "block" at "contentIndex";
    // "text_delta"/"thinking_delta" append "delta".
    void update_message(const nlohmann::json& changes);
    // Ends the message in the making; the entry holding it is stored.
    [[nodiscard]] std::expected<void, std::string> end_message(const nlohmann::json& entry);

    void tool_started(const std::string& call_id, const std::string& name, const nlohmann::json& args);
    // An update {"set"} or {"trimStart", "append"} of the output, and the
    // whole output after it (kept for snapshots).
    void tool_output(const std::string& call_id, const nlohmann::json& update, const std::string& output);
    [[nodiscard]] std::expected<void, std::string> tool_ended(const std::string& call_id, const nlohmann::json& entry);

    void compaction_started(const std::string& id);
    void compaction_ended(const std::string& id);

    // Adds one answer's tokens to the model's counters and tells the totals.
    void add_usage(const std::string& model, const nlohmann::json& increments);

    // Any other event, told as it is.
    void emit(const nlohmann::json& event);

private:
    void emit_locked(nlohmann::json events);

    ConversationStore& m_store;
    LineWriter& m_out;
    mutable std::mutex m_lock;
    std::int64_t m_seq = 0;
    nlohmann::json m_run;          // null when no run is under way
    nlohmann::json m_partial;      // null when no message is being generated
    nlohmann::json m_tools = nlohmann::json::object();
    nlohmann::json m_compactions = nlohmann::json::array();
    nlohmann::json m_usage = nlohmann::json::object();  // model → counters
};

}  // namespace pellora::agent
