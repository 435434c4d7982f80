/*
 * Turns a start request into a running agent of an open session, either a new one or one the
 * session already lists. decode_start_agent checks the JSON; agent_start_body then settles, under
 * the session's locks, which agent is meant and which conversation id it gets, and hands over to
 * the chat process for kind "pellora" or to a new terminal run for the other kinds. A terminal
 * run's token is registered before its program starts, and its LiveAgent is listed before its
 * threads start. When the start fails, agent_start_body takes back its change to the agent list or
 * the conversation id.
 */
#include "sessions/terminals/agent_start.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/try.hpp"
#include "core/random.hpp"
#include "platform/processes/pty.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_env.hpp"
#include "sessions/terminals/agent_family.hpp"
#include "sessions/terminals/agent_summary.hpp"
#include "providers/agent_program.hpp"
#include "sessions/chat/chat_process.hpp"
#include "sessions/chat/chat_state.hpp"
#include "sessions/held_delivery.hpp"
#include "sessions/terminals/login_path.hpp"
#include "sessions/terminals/run_isolation.hpp"
#include "sessions/terminals/screen_sizes.hpp"
#include "sessions/terminals/scrollback.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"
#include "sessions/terminals/shell_start_files.hpp"
#include "sessions/terminals/terminal_reader.hpp"

namespace pellora::sessions {
namespace {

using nlohmann::json;

core::CommandError no_such_agent() { return core::command_error("not_found", "No such agent in this session."); }

// Text of nothing but white space gives an empty string, which agent_command_args treats as no
// prompt at all.
std::string trim_white(std::string_view text) {
    constexpr std::string_view white = " \t\n\v\f\r";
    auto start = text.find_first_not_of(white);
    if (start == std::string_view::npos) return {};
    return std::string(text.substr(start, text.find_last_not_of(white) - start + 1));
}

// What agent_start_body settled under meta_lock, copied out so that the start can run without that
// lock. earlier_claude_session_id is the id the record held before, for putting it back after a
// failed start; a new agent has none, as its whole record is removed instead.
struct Resolved {
    std::string agent_id;
    std::string kind;
    bool is_new = false;
    bool resume = false;
    std::optional<std::string> claude_session_id;
    std::optional<std::string> earlier_claude_session_id;
};

// A built-in agent in the middle of a turn counts as running.
bool chat_in_turn(const OpenSession& session, const std::string& agent_id) {
    // The pointer is copied out under chats_lock and chat->lock is taken only after that lock is
    // released, so the two are not held together here and the chat stays alive while it is read.
    std::shared_ptr<ChatState> chat;
    {
        std::lock_guard lock(session.chats_lock);
        if (auto it = session.chats.find(agent_id); it != session.chats.end()) chat = it->second;
    }
    if (!chat) return false;
    std::lock_guard lock(chat->lock);
    return chat->bridge && chat->busy;
}

// The built-in agent's process is the chat's: a new agent's is started, an
// existing agent's restarted.
core::CommandResult<json> start_chat_agent(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                           bool is_new) {
    auto chat = PELLORA_TRY(find_chat_agent(session, agent_id));
    PELLORA_TRY_VOID(is_new ? ensure_chat_agent(chat) : restart_chat_agent(chat));
    return emit_agent_changed(*session, agent_id);
}

// Starts a shell or command-line agent. The caller holds close_lock but must have released
// meta_lock, which is taken again below to write the start time.
core::CommandResult<json> start_agent_process(const std::shared_ptr<OpenSession>& session, SessionRuntime& rt,
                                              const std::string& agent_path, const Resolved& agent,
                                              const StartAgent& req) {
    std::string program;
    std::vector<std::string> args;
    EnvPairs extras;
    std::optional<std::string> typed_prompt;
    if (agent.kind == "terminal") {
        program = user_shell();
        auto shell = shell_command(program, rt.data_dir);
        if (!shell) return std::unexpected(core::io_error_value(shell.error()));
        args = std::move(shell->args);
        extras = std::move(shell->extras);
    } else {
        const AgentCliEntry* row = agent_cli_entry(agent.kind);
        if (!row) return std::unexpected(core::command_error("usage", "Unknown agent CLI."));
        // For an existing agent this is the first lookup of its program, since agent_start_body
        // looks only for a new agent's.
        program = PELLORA_TRY(find_agent_cli(*row, agent_path)).string();
        AgentArgs built = agent_command_args(*row, req.prompt, agent.resume, agent.claude_session_id);
        args = std::move(built.args);
        typed_prompt = std::move(built.typed_prompt);
    }

    const std::string token = core::random_hex(24);
    // A requested size below 20 columns or 2 rows is raised to it, so a request for 0 by 0 starts
    // at 20 by 2. ScreenSizes below gets these raised numbers, not the requested ones.
    platform::PtyCommand command{
        .program = program,
        .args = std::move(args),
        .env = terminal_environment(agent_process_env(*session, rt, agent_path, agent.agent_id, token), extras),
        .cwd = session->folder,
        .cols = std::max<std::uint16_t>(req.cols, 20),
        .rows = std::max<std::uint16_t>(req.rows, 2),
        .isolation = run_isolation_for(agent.kind),
        .init = platform::run_init_program(),
        .grace = family_grace,
    };
    {
        // Registered before the program starts, so that its token is known from its first moment.
        // The tokens of the agent's earlier runs go in the same step, which leaves one entry for
        // the agent.
        std::lock_guard lock(session->agent_tokens_lock);
        std::erase_if(session->agent_tokens, [&](const auto& entry) { return entry.second == agent.agent_id; });
        session->agent_tokens.emplace(token, agent.agent_id);
    }
    auto drop_token = [&] {
        std::lock_guard lock(session->agent_tokens_lock);
        session->agent_tokens.erase(token);
    };
    auto started = start_agent_run(command, agent_token_marker(token), "agent " + agent.agent_id + " of session " + session->id);
    if (!started) {
        drop_token();
        return std::unexpected(core::io_error_value(started.error()));
    }
    // Opened only once the program has started, so a failed start never gets as far as the agent's
    // scrollback file.
    auto scrollback = ScrollbackFile::open_fresh(session->folder, agent.agent_id);

    auto live = std::make_shared<LiveAgent>();
    live->pty = started->pty;
    live->sizes = std::make_shared<ScreenSizes>(session->folder, agent.agent_id, command.cols, command.rows);
    // Set before the run is listed: a summary read in between would otherwise show the agent as
    // not running.
    live->running.store(true);
    // Live before its threads start: the first output's status change only
    // goes out for the run that is live, and a fast program prints at once.
    {
        std::lock_guard lock(session->live_agents_lock);
        session->live_agents[agent.agent_id] = live;
    }
    start_terminal_threads(live, agent.kind, std::move(scrollback), terminal_pty_sink(session, agent.agent_id, token),
                           started->run);
    {
        std::lock_guard lock(session->resumable_lock);
        std::erase(session->resumable, agent.agent_id);
    }
    // The record is looked up again because meta_lock was free while the program started, and the
    // agent may have left the list in the meantime.
    bool found = false;
    {
        std::lock_guard lock(session->meta_lock);
        auto& meta = session->meta;
        auto it = std::find_if(meta.agents.begin(), meta.agents.end(),
                               [&](const AgentMeta& a) { return a.id == agent.agent_id; });
        if (it != meta.agents.end()) {
            found = true;
            it->started_at = core::now_millis();
            // A fast program may have ended by now, and last_exit may then already tell of this
            // run, so it is cleared only while the run still goes on.
            if (live->running.load()) it->last_exit.reset();
            it->was_running = false;
            meta.last_active_at = core::now_millis();
            save_session_meta(*session, meta);
        }
    }
    if (!found) {
        live->stop.store(true);
        {
            std::lock_guard lock(session->live_agents_lock);
            // The pointer is compared as well as the id, so that only this very run is taken off
            // the list.
            if (auto it = session->live_agents.find(agent.agent_id); it != session->live_agents.end() && it->second == live)
                session->live_agents.erase(it);
        }
        drop_token();
        return std::unexpected(no_such_agent());
    }
    // On a thread of its own, so that the answer does not wait for the typing. The thread holds
    // shared pointers to the run and the session, which keep both alive until it ends.
    std::thread(deliver_held_to_terminal, agent.agent_id, std::move(typed_prompt), live, session).detach();
    return emit_agent_changed(*session, agent.agent_id);
}

}  // namespace

// Missing and null members keep StartAgent's defaults, and unknown members are ignored. The first
// member of a wrong type ends the decoding with its error.
std::expected<StartAgent, std::string> decode_start_agent(const json& req) {
    StartAgent out;
    if (!req.is_object()) return std::unexpected("invalid type: expected struct StartAgent");
    auto text = [&](const char* key, std::optional<std::string>& into) -> std::expected<void, std::string> {
        auto it = req.find(key);
        if (it == req.end() || it->is_null()) return {};
        if (!it->is_string()) return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
        into = it->get<std::string>();
        return {};
    };
    auto size = [&](const char* key, std::uint16_t& into) -> std::expected<void, std::string> {
        auto it = req.find(key);
        if (it == req.end() || it->is_null()) return {};
        // Takes whole numbers from 0 to 65535: 65536, -1 and 80.0 are all refused, the last
        // because the JSON library holds it as a floating-point number.
        if (!it->is_number_integer() || (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0) ||
            it->get<std::uint64_t>() > 0xFFFF)
            return std::unexpected(fmt::format("invalid value for `{}`, expected u16", key));
        into = static_cast<std::uint16_t>(it->get<std::uint64_t>());
        return {};
    };
    // A missing kind becomes an empty string and no error here. With an agentId it plays no part,
    // since the record's own kind decides.
    std::optional<std::string> kind;
    if (auto r = text("kind", kind); !r) return std::unexpected(r.error());
    out.kind = kind.value_or("");
    if (auto r = text("agentId", out.agent_id); !r) return std::unexpected(r.error());
    if (auto r = text("prompt", out.prompt); !r) return std::unexpected(r.error());
    if (auto it = req.find("resume"); it != req.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::unexpected("invalid type for `resume`, expected a boolean");
        out.resume = it->get<bool>();
    }
    if (auto r = size("cols", out.cols); !r) return std::unexpected(r.error());
    if (auto r = size("rows", out.rows); !r) return std::unexpected(r.error());
    return out;
}

std::string new_uuid_v4() {
    std::string hex = core::random_hex(16);
    // Rewrites one byte inside the hex text: byte 6 is digits 12 and 13, and "d7" there becomes
    // (0xd7 & 0x0F) | 0x40 = 0x47. Printing with two digits keeps the text's length, on which the
    // cuts below rely.
    auto set_nibble = [&](std::size_t byte, unsigned mask_and, unsigned mask_or) {
        unsigned value = static_cast<unsigned>(std::stoul(hex.substr(byte * 2, 2), nullptr, 16));
        value = (value & mask_and) | mask_or;
        hex.replace(byte * 2, 2, fmt::format("{:02x}", value));
    };
    // The version and variant bits of a random UUID: the 13th digit becomes 4, and the 17th one of
    // 8, 9, a or b.
    set_nibble(6, 0x0F, 0x40);
    set_nibble(8, 0x3F, 0x80);
    // Groups of 8, 4, 4, 4 and 12 digits, 36 characters with the dashes, which is the layout
    // claude_can_resume asks for.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

// The count is taken before the new agent is added, so two existing terminals give "Terminal 3".
std::string numbered_agent_name(std::string_view base, std::size_t same_kind_count) {
    if (same_kind_count == 0) return std::string(base);
    return fmt::format("{} {}", base, same_kind_count + 1);
}

AgentArgs agent_command_args(const AgentCliEntry& row, const std::optional<std::string>& prompt, bool resume,
                             const std::optional<std::string>& claude_session_id) {
    AgentArgs out;
    std::string text = prompt ? trim_white(*prompt) : std::string();
    std::optional<std::string> trailing;
    if (!text.empty()) {
        // The prompt takes exactly one route. A resumed conversation has it typed after the start,
        // even if the program could take it as an argument.
        if (resume || row.prompt_mode == PromptMode::Typed) out.typed_prompt = text;
        else if (row.prompt_mode == PromptMode::FlagValue) out.args.push_back(fmt::format("{}={}", row.prompt_flag, text));
        else if (text.starts_with('-')) trailing = text;
        else out.args.push_back(text);
    }
    for (auto arg : row.auto_approve) out.args.emplace_back(arg);
    // A new conversation is started under the id the record already holds, so that a later start
    // can name the same id with --resume.
    if (row.id == "claude" && claude_session_id) {
        out.args.push_back(resume ? "--resume" : "--session-id");
        out.args.push_back(*claude_session_id);
    }
    // After "--" a prompt such as "-v fails" is read as text and not as an option. It has to come
    // last, because the flags above would be read as text too if they followed it.
    if (trailing) {
        out.args.push_back("--");
        out.args.push_back(*trailing);
    }
    return out;
}

core::CommandResult<json> agent_start_body(SessionRuntime& runtime, std::string_view session_id,
                                           const StartAgent& req) {
    auto session = PELLORA_TRY(lookup_open_session(runtime, session_id));
    // The session does not keep its runtime alive; this pointer does, until the start is over.
    auto rt = session->runtime.lock();
    if (!rt) return std::unexpected(core::command_error("internal", "The app is shutting down."));
    const std::string agent_path = agent_login_path(*rt, false);

    // Held until the return, so starts in one session take turns: two requests for the same
    // stopped agent cannot both pass the check for a running one below.
    std::lock_guard close(session->close_lock);
    if (session->closed.load()) return std::unexpected(core::command_error("not_found", "This session has closed."));

    Resolved agent;
    {
        // Covers only the choice of the agent and ends with this block, before start_agent_process
        // locks it again.
        std::lock_guard lock(session->meta_lock);
        auto& agents = session->meta.agents;
        if (!req.agent_id) {
            std::string base;
            if (req.kind == "pellora") {
                if (!providers::find_agent_sidecar())
                    return std::unexpected(core::command_error("no_sidecar", "The pellora agent isn’t part of this build."));
                base = "pellora agent";
            } else if (req.kind == "terminal") {
                base = "Terminal";
            } else {
                const AgentCliEntry* row = agent_cli_entry(req.kind);
                if (!row) return std::unexpected(core::command_error("usage", "Unknown agent CLI."));
                // Only checks that the program can be found, before the record is added, so that a
                // missing program leaves nothing to undo.
                PELLORA_TRY(find_agent_cli(*row, agent_path));
                base = row->name;
            }
            std::string id;
            // Three random bytes make six hex digits, as in "a04f9c2"; an id already used in this
            // session is drawn again.
            do {
                id = "a" + core::random_hex(3);
            } while (std::any_of(agents.begin(), agents.end(), [&](const AgentMeta& a) { return a.id == id; }));
            auto same_kind = static_cast<std::size_t>(
                std::count_if(agents.begin(), agents.end(), [&](const AgentMeta& a) { return a.kind == req.kind; }));
            AgentMeta meta;
            meta.id = id;
            meta.kind = req.kind;
            meta.name = numbered_agent_name(base, same_kind);
            meta.created_at = core::now_millis();
            if (req.kind == "claude") meta.claude_session_id = new_uuid_v4();
            agents.push_back(meta);
            agent = {id, req.kind, true, false, meta.claude_session_id, std::nullopt};
        } else {
            if (agent_is_live(*session, *req.agent_id) || chat_in_turn(*session, *req.agent_id))
                return std::unexpected(core::command_error("conflict", "This agent is already running."));
            auto it = std::find_if(agents.begin(), agents.end(), [&](const AgentMeta& a) { return a.id == *req.agent_id; });
            if (it == agents.end()) return std::unexpected(no_such_agent());
            agent.agent_id = it->id;
            agent.kind = it->kind;
            // Read before the id may be replaced just below, as the way back after a failed start.
            agent.earlier_claude_session_id = it->claude_session_id;
            if (it->kind == "claude") {
                // Without `resume`, or with a stored id that is not well formed, the agent gets a
                // new id and so a new conversation. A request to resume with a 35-character id
                // therefore starts afresh instead of failing.
                if (req.resume && claude_can_resume(*it)) agent.resume = true;
                else it->claude_session_id = new_uuid_v4();
            }
            agent.claude_session_id = it->claude_session_id;
        }
    }

    auto started = agent.kind == "pellora" ? start_chat_agent(session, agent.agent_id, agent.is_new)
                                           : start_agent_process(session, *rt, agent_path, agent, req);
    // A new agent disappears again, and an existing one gets its former conversation id back, so
    // that a failed start does not cost it the conversation it could resume. An agent that has
    // left the list meanwhile matches nothing and is not added again.
    if (!started) {
        std::lock_guard lock(session->meta_lock);
        auto& agents = session->meta.agents;
        if (agent.is_new) {
            std::erase_if(agents, [&](const AgentMeta& a) { return a.id == agent.agent_id; });
        } else {
            for (auto& a : agents)
                if (a.id == agent.agent_id) a.claude_session_id = agent.earlier_claude_session_id;
        }
        save_session_meta(*session, session->meta);
        return std::unexpected(started.error());
    }
    return started;
}

}  // namespace pellora::sessions
