/*
 * Starts, restarts and stops the process behind a chat agent and carries what that process reports
 * back into its ChatState. A start gathers provider settings, a token and a PATH into the init
 * line, claims a new generation in the chat, and only then launches the bridge with a handler
 * bound to that generation. An exit, which arrives on the bridge's reader thread, changes the chat
 * only if its generation is still the current one. The lifecycle lock is held across a whole
 * start, restart or stop, the chat's own lock only for short reads and writes in between.
 */
#include "sessions/chat/chat_process.hpp"

#include <thread>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/random.hpp"
#include "providers/agent_program.hpp"
#include "sessions/chat/chat_events.hpp"
#include "sessions/chat/sidecar_bridge.hpp"
#include "sessions/policy/agent_requests.hpp"
#include "sessions/policy/policy_host.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/terminals/agent_env.hpp"
#include "sessions/terminals/login_path.hpp"

namespace pellora::sessions {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

json path_or_null(const std::optional<fs::path>& path) { return path ? json(path->string()) : json(nullptr); }

// What the bridge of one process reports, bound to the chat weakly: once the
// chat is gone its events, withdrawals and end reach nobody, and its
// requests are answered "closed" by the request handler.
class ChatRequestHandler final : public AgentRequestHandler {
public:
    ChatRequestHandler(const std::shared_ptr<ChatState>& chat, const OpenSession& session, std::uint64_t generation)
        : m_chat(chat), m_generation(generation) {
        m_from.runtime = session.runtime;
        m_from.session_id = session.id;
        m_from.agent_id = chat->agent_id;
        m_from.gen = generation;
        std::weak_ptr<ChatState> weak = chat;
        m_from.chat_alive = [weak] { return !weak.expired(); };
        // Read at call time and not copied at the start, so a change to the chat's settings shows
        // in the next request. Once the chat is gone the references are empty.
        m_from.credentials = [weak]() -> CredentialRefs {
            auto chat = weak.lock();
            if (!chat) return {};
            std::lock_guard lock(chat->lock);
            return chat->settings.credentials;
        };
    }

    // Hands on the generation of the process that wrote the line, which may differ from the chat's
    // current one after a restart.
    void on_agent_event(json line, std::string_view written) override {
        if (auto chat = m_chat.lock()) apply_chat_event(chat, m_generation, std::move(line), written);
    }

    core::CommandResult<json> handle_agent_request(std::string_view op, const json& payload,
                                                   const std::atomic<bool>& cancel) override {
        // Needs the namespace in front: the member of the same name would hide the free function.
        auto answer = sessions::handle_agent_request(m_from, op, payload, cancel);
        // Taken before the answer goes out, so nothing the agent writes
        // after reading a secret can show it.
        if (answer && op.starts_with("cred."))
            if (auto chat = m_chat.lock()) chat->leased_secrets.collect(*answer);
        return answer;
    }

    // Runs on the thread that echoes the process's error output. It takes no chat lock because
    // leased_secrets has its own.
    std::string mask_secrets(std::string text) override {
        auto chat = m_chat.lock();
        return chat ? chat->leased_secrets.redact_text(std::move(text)) : text;
    }

    // The bridge passes ended as false when the agent withdrew this one request, and as true when
    // its whole output ended with the request still open.
    void on_request_cancelled(std::string_view op, const json& payload, bool ended) override {
        if (!m_chat.expired()) sessions::on_request_cancelled(m_from, op, payload, ended);
    }

    void on_agent_exit(std::uint64_t generation, providers::ChildEnd end, bool stop_requested) override {
        if (auto chat = m_chat.lock()) handle_agent_exit(chat, generation, end, stop_requested);
    }

private:
    static void handle_agent_exit(const std::shared_ptr<ChatState>& chat, std::uint64_t generation,
                                  providers::ChildEnd end, bool stop_requested);

    std::weak_ptr<ChatState> m_chat;
    std::uint64_t m_generation;
    AgentRequester m_from;
};

bool session_is_open(const std::shared_ptr<OpenSession>& session) { return session && !session->closed.load(); }

// The policy host hears of each end while the session is open, even that of a replaced process,
// since the context carries that process's own generation. The chat and the stored record change
// only for the current generation.
void ChatRequestHandler::handle_agent_exit(const std::shared_ptr<ChatState>& chat, std::uint64_t generation,
                                           providers::ChildEnd end, bool stop_requested) {
    auto session = chat->session.lock();
    if (session_is_open(session))
        session_policy_host(*session)->note_agent_ended(policy_context_for(*session, chat->agent_id, generation));
    std::optional<std::string> token;
    {
        std::lock_guard lock(chat->lock);
        // A newer start has already reset these fields and revoked the earlier token, so a late
        // exit must not clear the state of its successor.
        if (chat->generation != generation) return;
        // Read before it is cleared below, because it decides between Quit and Clean.
        const bool busy = chat->busy;
        // Drops only the chat's reference. The reader thread that makes this call holds one of its
        // own, so the bridge outlives it.
        chat->bridge.reset();
        // Tells a start_agent_sidecar that hasn't stored its bridge yet that the process is
        // already over.
        chat->ended_generation = generation;
        chat->ready = false;
        chat->busy = false;
        chat->interrupted = !stop_requested;
        // A requested stop gives Quit in the middle of a turn and Clean otherwise. An end nobody
        // asked for is a Crash even with exit code 0.
        chat->last_exit = stop_requested ? (busy ? LastExit::Quit : LastExit::Clean) : LastExit::Crash;
        token = std::move(chat->token);
        // A moved-from optional still holds a value, so without the reset the chat would seem to
        // have a token.
        chat->token.reset();
    }
    chat->changed.notify_all();
    if (session_is_open(session)) {
        if (token) revoke_agent_token(*session, *token);
        std::lock_guard lock(session->meta_lock);
        // An end that wasn't normal is stored without an exit code, and success takes both a
        // normal end and code 0.
        for (auto& agent : session->meta.agents)
            if (agent.id == chat->agent_id)
                agent.last_exit = ExitInfo{end.normal ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(end.code))
                                                      : std::nullopt,
                                           end.normal && end.code == 0, stop_requested, core::now_millis()};
        save_session_meta(*session, session->meta);
    }
    emit_agent_turn(*chat);
}

// The agent left the list offered for resuming and its record shows the start.
void record_agent_started(OpenSession& session, std::string_view agent_id) {
    {
        // This lock is released before the meta lock is taken, so the two are not nested here.
        std::lock_guard lock(session.resumable_lock);
        std::erase(session.resumable, std::string(agent_id));
    }
    std::lock_guard lock(session.meta_lock);
    const std::uint64_t now = core::now_millis();
    for (auto& agent : session.meta.agents)
        if (agent.id == agent_id) {
            agent.started_at = now;
            agent.last_exit.reset();
            agent.was_running = false;
        }
    session.meta.last_active_at = now;
    save_session_meta(session, session.meta);
}

// Shares the code "no_sidecar" with the case where the program isn't found; only the message tells
// them apart.
core::CommandError start_failure(std::string_view text) {
    return core::command_error("no_sidecar", "Couldn’t start the pellora agent: " + std::string(text));
}

// Answers whether a turn was running when the stop began. The bridge is copied out and stopped
// without the chat's lock, because the exit handler needs that lock on the reader thread: holding
// it here would block the very end that shutdown waits for.
bool shutdown_chat_agent(ChatState& chat, bool& had_process) {
    std::shared_ptr<SidecarBridge> bridge;
    bool busy = false;
    {
        std::lock_guard lock(chat.lock);
        bridge = chat.bridge;
        busy = chat.busy;
    }
    had_process = bridge != nullptr;
    if (bridge) bridge->shutdown();
    return busy;
}

}  // namespace

// An agent can have two tokens in the table for a moment, as a start issues the new one before it
// revokes the earlier one.
std::string issue_agent_token(OpenSession& session, std::string_view agent_id) {
    std::string token = core::random_hex(24);
    std::lock_guard lock(session.agent_tokens_lock);
    session.agent_tokens[token] = std::string(agent_id);
    return token;
}

// Removes this one token and not all of the agent's, so a replacement issued before stays valid.
void revoke_agent_token(OpenSession& session, std::string_view token) {
    std::lock_guard lock(session.agent_tokens_lock);
    session.agent_tokens.erase(std::string(token));
}

json sidecar_init_line(const OpenSession& session, const SessionRuntime& rt, const SidecarInitInputs& in) {
    // The agent gives the commands it runs our environment (less what other
    // tools leak into it) with the agent variables over it.
    json shell_env = json::object();
    // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c". An entry
    // without one is left out.
    for (const auto& entry : app_environment(StripLeaks::Yes)) {
        auto eq = entry.find('=');
        if (eq != std::string::npos) shell_env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : agent_process_env(session, rt, in.agent_path, in.agent_id, in.token))
        shell_env[name] = value;
    // Looks at the merged environment, so a SHELL among the agent variables wins over the
    // inherited one; user_shell is the fallback when neither has it.
    const std::string shell_path =
        shell_env.contains("SHELL") && shell_env["SHELL"].is_string() ? shell_env["SHELL"].get<std::string>() : user_shell();

    const std::string project_id = session_project_id(session);
    const ProjectInfo project = session_project(session);
    std::optional<fs::path> shared = project_shared_dir(rt.data_dir, project_id);
    std::error_code ignored;
    // The error_code overload doesn't throw: a folder that can't be examined counts as missing and
    // goes out as null.
    if (shared && !fs::is_directory(*shared, ignored)) shared.reset();
    const json model = in.settings.model ? *in.settings.model : json(nullptr);

    // Each inner pair starts with a string, which makes nlohmann read the braces as an object and
    // not as an array. The shutdownMs of 2000 lies below the three seconds SidecarBridge::shutdown
    // waits before it kills the process.
    return {{"t", "init"},
            {"v", 1},
            {"sessionId", session.id},
            {"agentId", in.agent_id},
            {"sessionDir", session.folder.string()},
            {"storagePath", (agent_dir(session.folder, in.agent_id) / "agent.sqlite").string()},
            {"skillsDir", path_or_null(rt.builtin_skills_dir())},
            {"personalDir", (rt.data_dir / "agent").string()},
            {"projectDir", path_or_null(core::project_dir(rt.data_dir, project_id))},
            {"sharedDir", path_or_null(shared)},
            {"brand",
             {{"id", project.id},
              {"name", project.name},
              {"description", project.description},
              {"audience", project.audience},
              {"voice", project.voice},
              {"website", project.website}}},
            {"model", model},
            {"sideModel", model},
            {"providers", in.settings.providers},
            {"shellEnv", std::move(shell_env)},
            {"shellPath", shell_path},
            {"platform", "linux"},
            {"settings",
             {{"backgroundWaitMs", 20000},
              {"lastExit", last_exit_word(in.last_exit)},
              {"shutdownMs", 2000},
              {"stepLimit", 50}}}};
}

// Expects the caller to hold the chat's lifecycle lock, as ensure_chat_agent and
// restart_chat_agent do. The early returns come before a token is issued or the chat is touched,
// so they leave nothing to undo.
core::CommandResult<void> start_agent_sidecar(const std::shared_ptr<ChatState>& chat) {
    auto session = chat->session.lock();
    if (!session || session->closing.load() || session->closed.load())
        return std::unexpected(core::command_error("not_found", "This session has closed."));
    auto rt = session->runtime.lock();
    if (!rt) return std::unexpected(core::command_error("internal", "The app is shutting down."));
    auto program = providers::find_agent_sidecar();
    if (!program) return std::unexpected(core::command_error("no_sidecar", "The pellora agent isn’t part of this build."));

    SidecarInitInputs inputs;
    inputs.agent_id = chat->agent_id;
    // Takes the session's meta lock inside, so it has to run before the chat's lock is taken.
    inputs.settings = chat_agent_provider_setup(*session, chat->agent_id);
    inputs.token = issue_agent_token(*session, chat->agent_id);
    inputs.agent_path = agent_login_path(*rt, false);
    {
        std::lock_guard lock(chat->lock);
        inputs.last_exit = chat->last_exit;
    }
    const json init = sidecar_init_line(*session, *rt, inputs);

    // From the moment this number is in the chat, an exit of an older process fails the comparison
    // in handle_agent_exit.
    const std::uint64_t generation = next_sidecar_generation();
    std::optional<std::string> earlier_token;
    {
        std::lock_guard lock(chat->lock);
        // Clears what belonged to the previous process. The queue, the receipts and snapshot_count
        // stay, and ended_generation needs no reset because a generation isn't handed out twice.
        chat->generation = generation;
        chat->ready = false;
        chat->busy = false;
        chat->last_error.reset();
        chat->snapshot.reset();
        chat->snapshot_seq = 0;
        chat->seq = 0;
        chat->settings = inputs.settings;
        earlier_token = std::exchange(chat->token, inputs.token);
    }
    if (earlier_token) revoke_agent_token(*session, *earlier_token);

    auto handler = std::make_shared<ChatRequestHandler>(chat, *session, generation);
    auto bridge = SidecarBridge::start({*program, {"host"}, providers::agent_env_allowlist(), session->folder, true, true},
                                       agent_token_marker(inputs.token), generation, handler, init);
    // A failed start has no reader thread and so no on_agent_exit call; the token and the chat's
    // fields must be put back here. last_exit stays as it was, so the next attempt still reports
    // how the last real process ended.
    if (!bridge) {
        revoke_agent_token(*session, inputs.token);
        core::CommandError failure = start_failure(bridge.error());
        {
            std::lock_guard lock(chat->lock);
            if (chat->token == inputs.token) chat->token.reset();
            if (chat->generation == generation) {
                chat->bridge.reset();
                chat->last_error = failure.message;
            }
        }
        chat->changed.notify_all();
        return std::unexpected(failure);
    }

    bool current = false;
    {
        std::lock_guard lock(chat->lock);
        // A process that already ended had its end handled; it is not stored.
        current = chat->generation == generation && chat->ended_generation != generation;
        if (current) {
            chat->bridge = *bridge;
            chat->interrupted = false;
        }
    }
    // The chat doesn't refer to a bridge that wasn't stored, so a process still marked as running
    // is ended here.
    if (!current && (*bridge)->running()) (*bridge)->kill();
    record_agent_started(*session, chat->agent_id);
    chat->changed.notify_all();
    emit_agent_turn(*chat);
    return {};
}

// Holding the lifecycle lock over both the check and the start keeps two callers from each
// starting a process. The chat's lock must be free, as chat_agent_running takes it.
core::CommandResult<void> ensure_chat_agent(const std::shared_ptr<ChatState>& chat) {
    std::lock_guard lifecycle(chat->lifecycle);
    if (chat_agent_running(*chat)) return {};
    return start_agent_sidecar(chat);
}

core::CommandResult<void> restart_chat_agent(const std::shared_ptr<ChatState>& chat) {
    std::lock_guard lifecycle(chat->lifecycle);
    bool had_process = false;
    const bool busy = shutdown_chat_agent(*chat, had_process);
    // After a crash there is no process to stop: the next one must still
    // hear "crash", so only a process stopped here sets how it ended.
    if (had_process) {
        std::lock_guard lock(chat->lock);
        // Replaces what the exit handler noted. If the turn finished while the process was winding
        // down, the handler saw busy as false and wrote Clean; the value read before the stop
        // still gives Quit.
        chat->last_exit = busy ? LastExit::Quit : LastExit::Clean;
    }
    return start_agent_sidecar(chat);
}

// Lets code on the bridge's reader thread ask for a restart. Calling restart_chat_agent there
// directly would wait for an end that only this same thread can report. A chat that is gone by the
// time the thread runs is left alone.
void restart_on_thread(const std::shared_ptr<ChatState>& chat) {
    std::thread([weak = std::weak_ptr<ChatState>(chat)] {
        if (auto chat = weak.lock()) (void)restart_chat_agent(chat);
    }).detach();
}

// Doesn't set last_exit itself; the exit handler does that when the process ends.
bool stop_chat_agent(ChatState& chat) {
    std::lock_guard lifecycle(chat.lifecycle);
    bool had_process = false;
    return shutdown_chat_agent(chat, had_process);
}

}  // namespace pellora::sessions
