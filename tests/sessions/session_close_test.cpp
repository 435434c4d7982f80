// Stopping whole process families, closing sessions (one, all, at exit),
// discarding them, and held messages typed into a terminal agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/policy/policy_file.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_family.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "sessions/session_close.hpp"
#include "sessions/terminals/terminal_reader.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;
using testing::TerminalWorld;
using testing::wait_until;

// The request has to decode, since the result is dereferenced at once. A refused start is recorded
// as a test failure and answers an empty id, so the caller goes on rather than reading a missing
// answer.
std::string start_agent(TerminalWorld& world, const std::shared_ptr<OpenSession>& session, nlohmann::json req) {
    auto answer = agent_start_body(*world.rt, session->id, *decode_start_agent(req));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? (*answer)["id"].get<std::string>() : std::string();
}

// Tokens are keyed by token, not by agent, so the agent's own is found by walking the map under
// its lock. An agent without a token gives an empty string.
std::string token_of(const OpenSession& session, const std::string& agent_id) {
    std::lock_guard lock(session.agent_tokens_lock);
    for (const auto& [token, id] : session.agent_tokens)
        if (id == agent_id) return token;
    return {};
}

// The processes of the agent's run, found by the marker every one inherits.
std::vector<pid_t> family(const std::string& token) { return processes_with_env_entry("PELLORA_AGENT_TOKEN=" + token); }

// A bash -i session shell that started a background job and a program in a
// session of its own; answers its token once all three processes run.
std::string shell_with_children(TerminalWorld& world, const std::shared_ptr<OpenSession>& session, std::string& id) {
    // The id goes back through the reference parameter, since the return value carries the token.
    id = start_agent(world, session, {{"kind", "terminal"}});
    std::string token = token_of(*session, id);
    // A failed start shows up here too: no entry matches the empty id, so the token has length 0
    // instead of 48.
    EXPECT_EQ(token.size(), 48u);
    // The carriage return is the Enter key. The trailing & hands the prompt back, so the shell can
    // take the next line while this sleep runs.
    EXPECT_TRUE(agent_write_body(*world.rt, session->id, id, "sleep 1000 &\r"));
    // setsid moves this sleep out of the shell's session and process group, so a signal to that
    // group would miss it. It still inherits the environment marker, which is how family() finds
    // it.
    EXPECT_TRUE(agent_write_body(*world.rt, session->id, id, "setsid sleep 1000\r"));
    // The shell and the two sleeps make 3. The test is for at least 3, so a process that is just
    // passing through doesn't spoil it.
    EXPECT_TRUE(wait_until([&] { return family(token).size() >= 3; }, 10s)) << family(token).size();
    return token;
}

TEST(SessionClose, StoppingAShellEndsEveryProcessItStarted) {
    TerminalWorld world;
    std::string id;
    std::string token = shell_with_children(world, world.session, id);
    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, id));
    // Polled rather than checked at once, as the stop may answer before the last process has gone.
    EXPECT_TRUE(wait_until([&] { return family(token).empty(); }, 10s)) << family(token).size();
    ASSERT_TRUE(wait_until([&] { return !agent_is_live(*world.session, id); }, 5s));
}

// Four shells with their children are closed together. The record is read right after the close,
// without polling, so the exits must be in session.json by the time session_close_body answers.
// The processes themselves get up to 5 s more.
TEST(SessionClose, ClosingRecordsTheExitOfEveryShellItStopped) {
    TerminalWorld world;
    std::vector<std::string> ids(4), tokens;
    for (auto& id : ids) tokens.push_back(shell_with_children(world, world.session, id));
    ASSERT_TRUE(session_close_body(*world.rt, world.session->id));
    auto stored = read_session_meta(world.session->folder);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->agents.size(), 4u);
    for (const auto& agent : stored->agents) {
        // Closing keeps the mark that the agent was running, next to the exit it records; by_app
        // tells this exit from one the shell made by itself.
        EXPECT_TRUE(agent.was_running) << agent.id;
        ASSERT_TRUE(agent.last_exit) << agent.id;
        EXPECT_TRUE(agent.last_exit->by_app) << agent.id;
    }
    for (const auto& token : tokens) EXPECT_TRUE(wait_until([&] { return family(token).empty(); }, 5s));
}

TEST(SessionClose, QuitWithARunningShellLeavesNoProcessAndRecordsQuit) {
    TerminalWorld world;
    std::string id;
    std::string token = shell_with_children(world, world.session, id);
    close_sessions_at_exit(*world.rt);
    // No polling here: at exit the processes must be gone before the call returns, because nothing
    // would be left to end them afterwards.
    EXPECT_TRUE(family(token).empty()) << family(token).size();
    EXPECT_TRUE(world.rt->open_sessions.empty());
    auto stored = read_session_meta(world.session->folder);
    ASSERT_TRUE(stored);
    // A shell was running, so the state is Quit. With nothing running the same call records
    // Closed.
    EXPECT_EQ(stored->state, SessionState::Quit);
    ASSERT_EQ(stored->agents.size(), 1u);
    EXPECT_TRUE(stored->agents[0].was_running);
    // The fixture's shared pointer keeps the session object alive after it has left open_sessions,
    // so its closed flag can still be read.
    EXPECT_TRUE(world.session->closed.load());
    EXPECT_TRUE(world.events_named("session://session").empty());
    // A start that comes after the exit is refused, so it can't leave a new process behind.
    auto late = agent_start_body(*world.rt, world.session->id, *decode_start_agent({{"kind", "terminal"}}));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, "not_open");
}

TEST(SessionClose, CloseAllClosesEverySessionAndAQuitWithNothingRunningIsClosed) {
    TerminalWorld world;
    auto second = world.open_session("s0000000000aa");
    ::setenv("FAKE_AGENT_MODE", "echo", 1);
    ::unsetenv("FAKE_AGENT_LOG");
    // The environment variables are set before this start because a child process gets its
    // environment when it is launched.
    const std::string id = start_agent(world, second, {{"kind", "codex"}});
    {
        std::lock_guard lock(world.session->meta_lock);
        // This agent has a running mark but no process behind it. Closing has to set the marks
        // from what is live: this one turns false, the codex agent's in the other session is true.
        world.session->meta.agents.push_back(AgentMeta{.id = "aold000", .kind = "codex", .name = "Old", .was_running = true});
    }
    ASSERT_TRUE(sessions_close_all_body(*world.rt));
    EXPECT_TRUE(world.rt->open_sessions.empty());
    auto closed = world.events_named("session://session");
    ASSERT_EQ(closed.size(), 2u);
    for (const auto& e : closed) EXPECT_EQ(e["reason"], "closed");
    auto first = read_session_meta(world.session->folder);
    auto other = read_session_meta(second->folder);
    ASSERT_TRUE(first && other);
    EXPECT_EQ(first->state, SessionState::Closed);
    EXPECT_FALSE(first->agents[0].was_running);  // an old mark is cleared
    EXPECT_EQ(other->state, SessionState::Closed);
    EXPECT_TRUE(other->agents[0].was_running);
    ASSERT_TRUE(wait_until([&] { return !agent_is_live(*second, id); }, 5s));

    // Nothing open: close all answers null and says nothing.
    ASSERT_TRUE(sessions_close_all_body(*world.rt));
    EXPECT_EQ(world.events_named("session://session").size(), 2u);

    // A second world, since the sessions of the first are closed by now. It has no agent running,
    // so exit records Closed.
    TerminalWorld idle;
    close_sessions_at_exit(*idle.rt);
    EXPECT_EQ(read_session_meta(idle.session->folder)->state, SessionState::Closed);
}

TEST(SessionClose, DiscardRemovesTheFolderWithoutFollowingLinks) {
    namespace fs = std::filesystem;
    TerminalWorld world;
    const fs::path keep = world.dir.path() / "keep";
    testing::write_file(keep / "precious.txt", "mine");
    // The link sits inside the session folder and points outside it. A removal that walked through
    // it would delete precious.txt.
    fs::create_symlink(keep, world.session->folder / "work" / "link");
    const fs::path kept_policies = kept_policy_dir(world.rt->data_dir, world.session->id);
    testing::write_file(kept_policies / "a000001.json", "{}");

    // The owner is checked before anything is touched: after the refusal the session is still
    // open, and the two events counted further down leave no room for one from this call.
    auto stranger = session_discard_body(*world.rt, world.session->id, "someone-else");
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error().message, "This session belongs to another account or project.");
    EXPECT_EQ(world.rt->open_sessions.size(), 1u);

    ASSERT_TRUE(session_discard_body(*world.rt, world.session->id, "u1"));
    EXPECT_FALSE(fs::exists(world.session->folder));
    EXPECT_EQ(testing::read_file(keep / "precious.txt"), "mine");
    EXPECT_FALSE(fs::exists(kept_policies)) << "the app's copies of its agents' policies go with it";
    auto events = world.events_named("session://session");
    // Discarding an open session closes it first, so two events come, in this order.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["reason"], "closed");
    EXPECT_EQ(events[1]["reason"], "discarded");

    auto gone = session_discard_body(*world.rt, world.session->id, "u1");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "This session is no longer on this computer.");
    auto bad = session_discard_body(*world.rt, "S0123456789AB", "u1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "not a session id");
    // Closing an id that isn't open succeeds, while discarding one that is gone is an error.
    EXPECT_TRUE(session_close_body(*world.rt, "s999999999999"));
}

TEST(SessionClose, HeldMessagesAreTypedWhenTheAgentRunsAgain) {
    TerminalWorld world;
    ::setenv("FAKE_AGENT_MODE", "raw", 1);
    ::setenv("FAKE_AGENT_PASTE", "1", 1);
    ::setenv("FAKE_AGENT_LOG", (world.dir.path() / "log").c_str(), 1);
    // Run once and stopped, so that the agent has a record to which messages can be held.
    const std::string id = start_agent(world, world.session, {{"kind", "codex"}});
    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, id));
    ASSERT_TRUE(wait_until([&] { return !agent_is_live(*world.session, id); }, 10s));
    {
        std::lock_guard lock(world.session->meta_lock);
        auto& meta = world.session->meta;
        meta.views.push_back(ViewMeta{.id = "v00000001", .name = "q", .title = "Q", .kind = "question", .agent_id = id,
                                      .delivery = "held"});
        // h1 and h3 wait for this agent and h2 for another. h1 also names the view, whose delivery
        // must go from held to sent once the text is typed.
        meta.held.push_back(HeldMessage{"h1", id, "first answer", 1, std::string("v00000001")});
        meta.held.push_back(HeldMessage{"h2", "aother0", "not yours", 2, std::nullopt});
        meta.held.push_back(HeldMessage{"h3", id, "second", 3, std::nullopt});
    }
    // Clears what the first run logged, so the exact comparison below sees the second run's input
    // alone.
    std::filesystem::remove(world.dir.path() / "log" / "input");
    // Passing agentId starts the known agent again under its old id, which is what makes its held
    // messages match.
    start_agent(world, world.session, {{"agentId", id}});
    const auto input = world.dir.path() / "log" / "input";
    // Waits for the tail of the last message, so both are complete when the whole input is
    // compared.
    ASSERT_TRUE(wait_until([&] { return testing::read_file(input).ends_with("second\x1b[201~\r"); }, 20s))
        << testing::read_file(input);
    // Each text is a bracketed paste of its own, from ESC[200~ to ESC[201~, followed by Enter
    // outside the paste. The order is that of the held list, and h2's text is absent.
    EXPECT_EQ(testing::read_file(input), "\x1b[200~first answer\x1b[201~\r\x1b[200~second\x1b[201~\r");
    // The held list may be trimmed a little after the last byte has reached the agent, so it is
    // polled, with the lock taken anew for each look.
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard lock(world.session->meta_lock);
            return world.session->meta.held.size() == 1;
        },
        5s));
    {
        std::lock_guard lock(world.session->meta_lock);
        EXPECT_EQ(world.session->meta.held[0].id, "h2");
        EXPECT_EQ(world.session->meta.views[0].delivery, "sent");
    }
    auto panel = world.events_named("session://panel");
    // Two messages were typed but one panel event is expected; of the two, h1 alone names a view.
    ASSERT_EQ(panel.size(), 1u);
    EXPECT_EQ(panel[0]["reason"], "delivered");
    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, id));
    ASSERT_TRUE(wait_until([&] { return !agent_is_live(*world.session, id); }, 10s));
}

}  // namespace
}  // namespace pellora::sessions
