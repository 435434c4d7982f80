#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "sessions/chat/model_settings.hpp"
#include "sessions/policy/credential_leases.hpp"

namespace pellora::sessions {

class OpenSession;
class SidecarBridge;

// How the previous process of an agent ended, as its next one is told.
enum class LastExit { Clean = 0, Quit = 1, Crash = 2 };
[[nodiscard]] std::string_view last_exit_word(LastExit exit);

// A message waiting for the agent's process; the queue survives restarts.
struct QueuedChatMessage {
    std::string request_id;  // at most one queued message per id
    nlohmann::json message;  // the command's own members
    std::string op;          // "prompt", or "job_finished" for image-job notices
    std::uint64_t sent_to = 0;  // the generation it was last sent to; 0 = not yet
    bool wants_receipt = false;
};

// One built-in agent of an open session: its queue, its current process and
// what that process reported. Made on first use and kept for the life of
// the open session; it outlives its processes.
//
// `lock` guards every field below it. It is never held while a command goes
// to the process, the policy host is called or an event is emitted, and the
// session's meta lock is never taken under it. `lifecycle` serialises the
// starts, restarts and stops of this agent and comes before `lock`.
class ChatState {
public:
    ChatState(std::string agent_id, std::weak_ptr<OpenSession> session, LastExit last_exit)
        : agent_id(std::move(agent_id)), session(std::move(session)), last_exit(last_exit) {}

    const std::string agent_id;
    const std::weak_ptr<OpenSession> session;

    std::mutex lifecycle;

    // What this agent's processes were handed from the secret store, hidden
    // in their error output, "fatal" lines and turn failures. It has its own
    // lock and outlives the processes, like what they wrote.
    LeasedSecrets leased_secrets;

    mutable std::mutex lock;
    // Woken when ready turns true, after every event line, after every
    // message sent from the queue and when the process ends.
    std::condition_variable changed;

    std::vector<QueuedChatMessage> queue;
    std::map<std::string, core::CommandResult<nlohmann::json>> receipts;
    std::uint64_t generation = 0;
    std::shared_ptr<SidecarBridge> bridge;
    std::uint64_t ended_generation = 0;  // the last process whose end was handled
    bool ready = false;
    bool busy = false;
    bool interrupted = false;
    bool restart_when_idle = false;
    LastExit last_exit;
    std::optional<std::string> last_error;
    std::shared_ptr<const std::string> snapshot;  // the last snapshot, as JSON text
    std::uint64_t snapshot_seq = 0;
    std::uint64_t snapshot_count = 0;  // never reset: tells a new snapshot from an old one
    // How many of those went out as session://agent-turn events: an attach
    // that leaves its snapshot to the event answers only after it went.
    std::uint64_t snapshots_emitted = 0;
    std::uint64_t seq = 0;
    AgentModelSettings settings;
    std::optional<std::string> token;  // the current process's panel token
};

// The state word shown for a chat agent; call with the chat's lock held.
[[nodiscard]] std::string_view agent_state_name(const ChatState& chat);

// The chat state of a built-in agent of the session, made on first use.
[[nodiscard]] core::CommandResult<std::shared_ptr<ChatState>> find_chat_agent(
    const std::shared_ptr<OpenSession>& session, std::string_view agent_id);

// The session a chat belongs to, or not_found "This session has closed.".
[[nodiscard]] core::CommandResult<std::shared_ptr<OpenSession>> upgrade_session(const ChatState& chat);

// Appends unless a message with the same request id is already queued.
void queue_chat_message(ChatState& chat, QueuedChatMessage message);
void unqueue_chat_message(ChatState& chat, std::string_view request_id);

// True while the chat holds a bridge whose process runs.
[[nodiscard]] bool chat_agent_running(const ChatState& chat);

// The summary members of a built-in agent: status, running, cmd, mono,
// version, canResume and model (its chat's choice, else the stored one).
void fill_chat_summary(const OpenSession& session, const struct AgentMeta& agent, nlohmann::json& out);

}  // namespace pellora::sessions
