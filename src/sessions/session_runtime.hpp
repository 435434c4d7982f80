#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.hpp"
#include "platform/event_sink.hpp"
#include "sessions/policy/policy_host.hpp"
#include "sessions/runtime/account_requests.hpp"
#include "sessions/runtime/running_asks.hpp"
#include "sessions/session_meta.hpp"

namespace pellora::platform {
class FileDialogs;
class KeychainStore;
class Pty;
}

namespace pellora::channels {
struct ChannelState;
struct BackendCommand;
}
namespace pellora::providers {
class ProviderRegistry;
}

namespace pellora::sessions {

// The project record the interface passes with session_open and session_create.
struct ProjectInfo {
    std::string id;
    std::string name;
    std::string description;
    std::string audience;
    std::string voice;
    std::string website;
};

// Addresses of a session's panel server, set once when it starts.
struct PanelAddresses {
    std::string origin;     // http://127.0.0.1:<port>
    std::string view_base;  // origin + "/v/" + view token + "/"
};

// A shell or agent command line running in a pseudo-terminal, shared by its
// start, its reader and watcher threads, the typing code and the commands.
// The locks guard the fields named after them; the flags need none.
class ScreenSizes;

struct LiveAgent {
    using Clock = std::chrono::steady_clock;
    struct Output {
        std::string kept;  // the recent output; its last 1 MiB is what counts
        std::uint64_t total = 0;
        Clock::time_point last_output_at = Clock::now();
        bool seen_output = false;
    };

    Clock::time_point started = Clock::now();
    std::shared_ptr<platform::Pty> pty;  // set before the threads start, then never changed
    std::shared_ptr<ScreenSizes> sizes;  // likewise; none when not recorded
    std::mutex writer_lock;
    std::mutex master_lock;
    mutable std::mutex output_lock;
    Output output;
    std::mutex typing;  // held by every delivery that types into the terminal
    mutable std::mutex last_input_lock;
    std::optional<Clock::time_point> last_input_at;
    std::atomic<std::uint64_t> writes{0};
    std::atomic<bool> unsent_input{false};
    std::atomic<bool> bracketed_paste{false};
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    // Set once the exit has been recorded (after `running` is cleared).
    std::atomic<bool> exit_reported{false};
    // Set once every process the run started has ended (or nothing had to be).
    std::atomic<bool> family_stopped{false};
};

namespace studio {
struct StudioProcess;
}

class SessionRuntime;
class PanelServer;
struct ToolResult;
class ChatState;

// One open session, shared by reference: the runtime's table holds one
// handle, every lookup hands out another, so a handle stays usable after the
// session has left the table (closing/closed tell holders it is going).
//
// Lock order: a session's close_lock comes before its other locks, which are
// otherwise taken one at a time; never take one while holding the runtime's
// open_sessions_lock.
class OpenSession {
public:
    OpenSession(std::string id, std::filesystem::path folder, std::weak_ptr<SessionRuntime> runtime,
                std::shared_ptr<platform::EventSink> events, SessionMeta meta, ProjectInfo project,
                std::vector<std::string> resumable, std::map<std::string, int> builtin_run_marks);

    const std::string id;
    const std::filesystem::path folder;  // canonical
    const std::weak_ptr<SessionRuntime> runtime;
    const std::shared_ptr<platform::EventSink> events;
    // Built-in agents' state at open: 0 not running, 1 running at the last
    // close, 2 running when the application ended without closing.
    const std::map<std::string, int> builtin_run_marks;

    mutable std::mutex meta_lock;
    SessionMeta meta;

    // The record as of its last save (or as built): an immutable copy that
    // readers which must not wait, session_get on the main thread among
    // them, take without meta_lock, which a writer holds across its save.
    [[nodiscard]] std::shared_ptr<const SessionMeta> published_meta() const;
    void publish_meta(const SessionMeta& meta) const;

    mutable std::mutex live_agents_lock;
    std::map<std::string, std::shared_ptr<LiveAgent>> live_agents;

    mutable std::mutex agent_tokens_lock;
    std::map<std::string, std::string> agent_tokens;  // token → agent id
    std::set<std::string> action_tokens;  // those of agent_tokens issued for one backend action

    mutable std::mutex resumable_lock;
    std::vector<std::string> resumable;

    std::mutex close_lock;

    mutable std::mutex running_view_jobs_lock;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_view_jobs;  // view id → cancel

    mutable std::mutex seen_image_jobs_lock;
    std::set<std::string> seen_image_jobs;

    mutable std::mutex project_lock;
    ProjectInfo project;

    mutable std::mutex policy_host_lock;
    std::shared_ptr<PolicyHost> policy_host;

    // The running panel server; empty before it starts and after its stop.
    mutable std::mutex panel_server_lock;
    std::shared_ptr<PanelServer> panel_server;

    // The built-in agents' chats by agent id, made on first use
    // (find_chat_agent) and kept while the session is open.
    mutable std::mutex chats_lock;
    std::map<std::string, std::shared_ptr<ChatState>> chats;

    // The video studio slot: the latest started preview in whatever state;
    // emptied only by a stop.
    mutable std::mutex studio_lock;
    std::shared_ptr<studio::StudioProcess> studio;

    std::atomic<bool> closing{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> agent_auth{false};

    // Whether the agent is one of the session's built-in agents; takes
    // meta_lock, so call it before taking a lock that comes after it.
    [[nodiscard]] bool is_builtin_agent(std::string_view agent_id) const;

    // Empty texts until the panel server has started.
    [[nodiscard]] PanelAddresses panel_addresses() const;
    void set_panel_addresses(PanelAddresses addresses);

private:
    mutable std::mutex m_addresses_lock;
    std::optional<PanelAddresses> m_addresses;
    mutable std::atomic<std::shared_ptr<const SessionMeta>> m_published_meta;
};

// The managed state `rt`: one per application, built by the start-up hook
// through SessionRuntime::create and shared by every command handler.
//
// Lock order: api_base_lock alone, before lifecycle_lock; lifecycle_lock
// before open_sessions_lock, which is only ever held briefly.
class SessionRuntime : public std::enable_shared_from_this<SessionRuntime> {
public:
    struct Options {
        std::filesystem::path data_dir;
        std::shared_ptr<platform::EventSink> events;
        std::optional<std::filesystem::path> skills_dir;  // the built-in skills, when found
        std::optional<std::string> api_base;              // the backend address at start
    };

    [[nodiscard]] static std::shared_ptr<SessionRuntime> create(Options options);

    const std::filesystem::path data_dir;
    const std::shared_ptr<platform::EventSink> events;

    // Serialises opens, renames, closes, discards and the leftover-studio scan.
    std::mutex lifecycle_lock;

    mutable std::mutex open_sessions_lock;
    std::map<std::string, std::shared_ptr<OpenSession>> open_sessions;

    [[nodiscard]] std::optional<std::string> api_base() const;
    [[nodiscard]] std::optional<std::filesystem::path> builtin_skills_dir() const;
    void set_builtin_skills_dir(std::optional<std::filesystem::path> dir);

    // Emits an event to the interface; nothing happens without a sink.
    void emit(std::string_view event, const nlohmann::json& payload) const;

    // The login-shell PATH, probed once (agent_login_path); held through a probe.
    std::mutex agent_path_lock;
    std::optional<std::string> agent_path;

    // When the login shell was last asked again for a missing reelcraft
    // (session_studio_status polls); one value for the whole application.
    std::mutex studio_probe_lock;
    std::optional<std::chrono::steady_clock::time_point> studio_probe_at;

    // The rows of the last agent command-line detection, in catalogue order.
    mutable std::mutex detected_lock;
    std::vector<nlohmann::json> detected_agents;

    // The person's backend tokens in the secret store (auth_session_*
    // commands); set by the start-up hook before `rt` is shared.
    std::shared_ptr<platform::KeychainStore> auth_session_store;

    // Providers, roles and their secrets, read from providers.json; set by
    // the start-up hook before `rt` is shared.
    std::shared_ptr<providers::ProviderRegistry> providers;

    // The file choosers that command bodies show (a save for an export, an
    // open for an import); set by the start-up hook before `rt` is shared.
    std::shared_ptr<platform::FileDialogs> dialogs;

    // The channel state `ch`, for the tokens handed to agents; set by the
    // start-up hook before `rt` is shared (none: this build keeps no channel
    // tokens).
    std::shared_ptr<channels::ChannelState> channels;

    // The agents' content and publishing actions, which live above the
    // sessions code; set by the start-up hook before `rt` is shared.
    using ContentAction = ToolResult (*)(const std::shared_ptr<OpenSession>& session,
                                         const channels::BackendCommand& command, std::string_view agent_id,
                                         const nlohmann::json& request);
    ContentAction content_action = nullptr;

    // The visibility panel commands (visibility_context, visibility_propose),
    // which live above the sessions code; none for a word they don't serve.
    // Set by the start-up hook before `rt` is shared.
    using VisibilityPanel = std::optional<ToolResult> (*)(const std::shared_ptr<OpenSession>& session,
                                                          std::string_view agent_id, std::string_view word,
                                                          const nlohmann::json& body);
    VisibilityPanel visibility_panel = nullptr;

    // Account calls the native side made through the interface and still
    // waits for (visibility_account_reply answers them).
    AccountRequests account_requests;

    // The running ask of each project and the records of running and lately
    // finished asks (mutable: readers take its lock).
    mutable RunningAsks running_asks;

    // The channel slot and the visibility asks join this record with the
    // channels and visibility code.

private:
    friend core::CommandResult<void> set_api_base(SessionRuntime& rt, std::string_view api_url);
    explicit SessionRuntime(Options options);

    mutable std::mutex m_api_base_lock;
    std::optional<std::string> m_api_base;
    mutable std::mutex m_skills_dir_lock;
    std::optional<std::filesystem::path> m_skills_dir;
};

// The open session of that id (exact comparison), or not_open.
[[nodiscard]] core::CommandResult<std::shared_ptr<OpenSession>> lookup_open_session(const SessionRuntime& rt,
                                                                                    std::string_view session_id);

// Accepts http:// or https:// with something after it, at most 2048 bytes.
[[nodiscard]] core::CommandResult<void> set_api_base(SessionRuntime& rt, std::string_view api_url);

[[nodiscard]] std::string session_project_id(const OpenSession& session);
[[nodiscard]] ProjectInfo session_project(const OpenSession& session);
[[nodiscard]] std::shared_ptr<PolicyHost> session_policy_host(const OpenSession& session);

// Publishes the record for readers that don't take meta_lock, then writes
// session.json unless the session has closed; a failure goes to the error
// output and is answered too, for the callers whose own answer is that write
// (a closed session answers success: nothing is written). Call with
// meta_lock held.
core::IoResult<void> save_session_meta(const OpenSession& session, const SessionMeta& meta);

// A copy of the session's record taken under its meta_lock, for readers that
// build answers and events without holding the lock.
[[nodiscard]] SessionMeta copy_session_meta(const OpenSession& session);

// Live agents of an open session: running terminal agents and built-in
// agents whose process runs. Takes live_agents_lock, then chats_lock, then
// each chat's own lock.
[[nodiscard]] std::size_t count_live_agents(const OpenSession& session);

// Takes every open session out of the table and closes them in parallel, one
// thread each, saving each record. Called once when the event loop ends.
void close_sessions_at_exit(SessionRuntime& rt);

}  // namespace pellora::sessions
