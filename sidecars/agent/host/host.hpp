#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/agent_loop.hpp"
#include "host/host_init.hpp"
#include "host/live_conversation.hpp"
#include "host/shell_link.hpp"
#include "platform/http/http_client.hpp"
#include "protocol/line_io.hpp"
#include "store/conversation_store.hpp"
#include "tools/background_jobs.hpp"

namespace pellora::agent {

// Something that starts a run: a message, a notice, a retry.
struct PendingInput {
    std::string request_id;
    std::string text;
    std::string source = "chat";  // "chat", "answer", "saved", "skill", "job", "retry", "continue", …
    nlohmann::json data = nlohmann::json::object();  // receipt, from, jobId, …
};

// A helper's task, kept so that it can be started again when it was held.
struct HelperTask {
    std::string id;  // the task call's id
    std::string prompt;
    std::string profile;
};

// The "host" mode: one chat agent of one session, kept running by the shell.
class Host {
public:
    Host(HostInit init, std::unique_ptr<ConversationStore> store, LineWriter& out);

    // Says "ready" and the first snapshot, then serves commands until the
    // shell's output ends or it says "shutdown".
    [[noreturn]] void serve(class LineReader& input);

private:
    // Commands (host_commands.cpp).
    void handle_line(const nlohmann::json& line);
    void handle_command(const nlohmann::json& id, const std::string& op, const nlohmann::json& command);
    void queue_input(PendingInput input);
    [[noreturn]] void shut_down();

    // Runs (host_turns.cpp).
    void work_loop();
    void run_input(const PendingInput& input);
    nlohmann::json input_entry(const PendingInput& input) const;
    std::expected<nlohmann::json, std::string> credential_for(const std::string& provider);
    void record_event(nlohmann::json data);
    void note_interruption();
    void job_ended_in_background(const FinishedJob& job);
    // Helpers (host_helpers.cpp).
    ToolOutcome run_helper(const nlohmann::json& args, ToolContext& context);
    BackgroundJobs::Work helper_work(HelperTask task, ResolvedModel model);
    void hold_task(const HelperTask& task, const std::string& error);
    void update_held_tasks(const std::function<void(nlohmann::json&)>& change);
    std::expected<nlohmann::json, ProtocolError> retry_task(const std::string& task_id);
    void compact_if_needed(const ResolvedModel& model, const nlohmann::json& credential, const nlohmann::json& last_message,
                           const std::string& kept_from);

    HostInit m_init;
    std::unique_ptr<ConversationStore> m_store;
    LineWriter& m_out;
    ShellLink m_shell;
    LiveConversation m_conversation;
    platform::HttpClient m_http;
    BackgroundJobs m_jobs;

    std::mutex m_lock;
    std::condition_variable m_work;
    std::deque<PendingInput> m_queue;
    std::optional<ModelChoice> m_model;
    std::map<std::string, nlohmann::json> m_credentials;  // provider → what cred.read answered
    bool m_resumed = false;  // the next run carries on an interrupted conversation
    std::atomic<bool> m_stop_turn{false};
};

// Reads "init" from standard input and serves the chat agent.
int run_host_mode();

}  // namespace pellora::agent
