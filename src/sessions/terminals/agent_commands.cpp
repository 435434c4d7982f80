/*
 * Carries out the commands on a session's agents: detect, write, resize, stop, attach and remove.
 * Those that name a session look it up first and then find the agent by id, among the live
 * terminal agents, the chats or both. Each of these maps has its own lock, and the shared pointers
 * taken from them keep an agent or chat alive after that lock is released. Attach falls back to
 * saved output when no live entry exists, and remove clears an agent out of memory, the session's
 * metadata and the disk.
 */
#include "sessions/terminals/agent_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/try.hpp"
#include "platform/open_beneath.hpp"
#include "platform/processes/pty.hpp"
#include "sessions/chat/chat_operations.hpp"
#include "sessions/chat/chat_process.hpp"
#include "sessions/chat/chat_state.hpp"
#include "sessions/terminals/agent_detect.hpp"
#include "sessions/terminals/agent_env.hpp"
#include "sessions/terminals/agent_typing.hpp"
#include "sessions/instructions.hpp"
#include "sessions/terminals/screen_sizes.hpp"
#include "sessions/terminals/scrollback.hpp"
#include "sessions/terminals/terminal_reader.hpp"

namespace pellora::sessions {
namespace {

core::CommandError not_running() { return core::command_error("not_running", "This agent isn't running."); }

// Opened beneath the session folder without following any link: a
// `.pellora` or `agents` an agent replaced by a link points the removal
// nowhere, and a link inside the agent's folder goes itself.
void remove_agent_folder(const std::filesystem::path& session_folder, const std::string& agent_id) {
    auto session = platform::open_folder_no_follow(session_folder);
    if (!session) return;
    auto agents = platform::open_beneath(*session, std::filesystem::path(".pellora") / "agents", O_RDONLY | O_DIRECTORY);
    ::close(*session);
    // A folder that can't be opened ends the removal quietly, so an agent that never had one is no
    // error.
    if (!agents) return;
    (void)platform::remove_tree_at(*agents, agent_id);
    ::close(*agents);
}

}  // namespace

// Accepts "a" and six lowercase hex digits, such as "a3f09bc"; "a3F09bc" and "a3f09" fail. No
// slash or dot can pass, which lets the removal below use the id as a folder name.
bool is_generated_agent_id(std::string_view id) {
    return id.size() == 7 && id[0] == 'a' && std::all_of(id.begin() + 1, id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Checks only that an entry exists, not its running flag, so an agent that has ended but is still
// in the map is returned. Callers that care must look at the flag themselves, as the resize does.
core::CommandResult<std::shared_ptr<LiveAgent>> lookup_running_agent(const OpenSession& session,
                                                                    std::string_view agent_id) {
    std::lock_guard lock(session.live_agents_lock);
    auto it = session.live_agents.find(std::string(agent_id));
    if (it == session.live_agents.end() || !it->second) return std::unexpected(not_running());
    return it->second;
}

bool agent_is_live(const OpenSession& session, std::string_view agent_id) {
    std::lock_guard lock(session.live_agents_lock);
    auto it = session.live_agents.find(std::string(agent_id));
    // Stricter than the lookup above: the entry must exist and its running flag must be set.
    return it != session.live_agents.end() && it->second && it->second->running.load();
}

core::CommandResult<nlohmann::json> sessions_detect_body(SessionRuntime& rt, bool refresh) {
    return detect_agent_clis(rt, refresh);
}

core::CommandResult<nlohmann::json> agent_write_body(SessionRuntime& rt, std::string_view session_id,
                                                     std::string_view agent_id, std::string_view data) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    auto agent = PELLORA_TRY(lookup_running_agent(*session, agent_id));
    if (!write_to_agent(*agent, data)) return std::unexpected(not_running());
    return nlohmann::json(nullptr);
}

core::CommandResult<nlohmann::json> agent_resize_body(SessionRuntime& rt, std::string_view session_id,
                                                      std::string_view agent_id, std::uint16_t cols,
                                                      std::uint16_t rows) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    auto agent = PELLORA_TRY(lookup_running_agent(*session, agent_id));
    // Resizing an agent that has ended is a success without effect, whereas writing to one reports
    // not_running.
    if (!agent->running.load() || !agent->pty) return nlohmann::json(nullptr);
    // Very small sizes are raised to a minimum: 10 by 1 becomes 20 by 2. The raised values are
    // both applied and recorded.
    const std::uint16_t applied_cols = std::max<std::uint16_t>(cols, 20), applied_rows = std::max<std::uint16_t>(rows, 2);
    // The new size counts from the output read before the terminal changes:
    // the program's redraw at the new size can only come after it, and a
    // busy reader may take that redraw in before this call goes on. Resizes
    // are recorded in the order they are made.
    std::lock_guard lock(agent->master_lock);
    std::uint64_t total = 0;
    {
        // Held just long enough to copy the total, so the output lock isn't kept during the
        // resize. It is taken inside master_lock; taking the two in the opposite order elsewhere
        // could deadlock.
        std::lock_guard output(agent->output_lock);
        total = agent->output.total;
    }
    if (auto resized = agent->pty->resize(applied_cols, applied_rows); !resized)
        return std::unexpected(core::io_error_value(resized.error()));
    // Reached only after the resize worked, so a size the terminal refused isn't recorded.
    if (agent->sizes) agent->sizes->resized(total, applied_cols, applied_rows);
    return nlohmann::json(nullptr);
}

core::CommandResult<nlohmann::json> agent_stop_body(SessionRuntime& rt, std::string_view session_id,
                                                    std::string_view agent_id) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    // A failed lookup is passed over, since the id may belong to a chat. The flag only asks for
    // the stop; this call doesn't wait for the agent to end.
    if (auto agent = lookup_running_agent(*session, agent_id)) (*agent)->stop.store(true);
    std::shared_ptr<ChatState> chat;
    {
        std::lock_guard lock(session->chats_lock);
        // The pointer is copied under the lock and the turn aborted after it, so other chat
        // lookups needn't wait for the abort.
        if (auto it = session->chats.find(std::string(agent_id)); it != session->chats.end()) chat = it->second;
    }
    if (chat) (void)PELLORA_TRY(abort_chat_turn(*chat));
    return nlohmann::json(nullptr);
}

core::CommandResult<nlohmann::json> agent_attach_body(SessionRuntime& rt, std::string_view session_id,
                                                      std::string_view agent_id) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    {
        std::lock_guard lock(session->live_agents_lock);
        if (auto it = session->live_agents.find(std::string(agent_id));
            it != session->live_agents.end() && it->second) {
            const LiveAgent& agent = *it->second;
            OutputSnapshot snapshot = output_snapshot(agent);
            // Total less the kept size is the position of the first kept byte: with 5000 bytes
            // written and 2000 kept, sizes are asked for from 3000 on. The subtraction relies on
            // both values coming from the same snapshot.
            auto sizes = agent.sizes ? agent.sizes->since(snapshot.total - snapshot.kept.size()) : std::vector<ScreenSize>{};
            return nlohmann::json{{"data", core::encode_base64(snapshot.kept)},
                                  {"end", snapshot.total},
                                  {"running", agent.running.load()},
                                  {"sizes", screen_sizes_json(sizes)}};
        }
    }
    // With no live entry, the saved tail is returned in the same shape. Its real end position is
    // used to pick the matching screen sizes, but the reply gives 0 as the end.
    ScrollbackTail tail = read_scrollback_tail(session->folder, agent_id, kept_output_limit);
    auto sizes = read_saved_screen_sizes(session->folder, agent_id, tail.end, tail.bytes.size());
    return nlohmann::json{
        {"data", core::encode_base64(tail.bytes)}, {"end", 0}, {"running", false}, {"sizes", screen_sizes_json(sizes)}};
}

core::CommandResult<nlohmann::json> agent_remove_body(SessionRuntime& rt, std::string_view session_id,
                                                      std::string_view agent_id) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    const std::string id(agent_id);
    {
        // Held over the whole removal, so other work under this lock can't see it half done; the
        // event is sent after its release.
        std::lock_guard close(session->close_lock);
        std::shared_ptr<LiveAgent> live;
        {
            std::lock_guard lock(session->live_agents_lock);
            if (auto it = session->live_agents.find(id); it != session->live_agents.end()) {
                // Taken out of the map first, so new lookups by this id report not_running while
                // the rest of the removal goes on.
                live = std::move(it->second);
                session->live_agents.erase(it);
            }
        }
        if (live) live->stop.store(true);
        std::shared_ptr<ChatState> chat;
        {
            std::lock_guard lock(session->chats_lock);
            if (auto it = session->chats.find(id); it != session->chats.end()) {
                chat = std::move(it->second);
                session->chats.erase(it);
            }
        }
        // The result is ignored so that a chat that fails to stop doesn't leave the agent half
        // removed.
        if (chat) (void)stop_chat_agent(*chat);
        {
            std::lock_guard lock(session->agent_tokens_lock);
            // The map's values are agent ids, so it is searched by value, and each token belonging
            // to this agent goes.
            std::erase_if(session->agent_tokens, [&](const auto& entry) { return entry.second == id; });
        }
        {
            // The agent's row and its held messages go under one lock together with the save, so
            // no other holder of it sees or saves one without the other.
            std::lock_guard lock(session->meta_lock);
            std::erase_if(session->meta.agents, [&](const AgentMeta& a) { return a.id == id; });
            std::erase_if(session->meta.held, [&](const HeldMessage& h) { return h.agent_id == id; });
            save_session_meta(*session, session->meta);
        }
        remove_scrollback(session->folder, id);
        remove_saved_screen_sizes(session->folder, id);
        // Other ids skip the folder removal, because the id becomes a path name there; their
        // scrollback and sizes are still removed above.
        if (is_generated_agent_id(id)) remove_agent_folder(session->folder, id);
    }
    // Sent even if no such agent was found, as the steps above treat a missing entry as already
    // removed.
    if (session->events)
        session->events->emit("session://agent", nlohmann::json{{"sessionId", session->id}, {"removed", id}});
    return nlohmann::json(nullptr);
}

}  // namespace pellora::sessions
