// Agents in real pseudo-terminals: starting, output and scrollback, typing,
// the trust answer, exits, stops and the terminal commands.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "platform/processes/pty.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "sessions/terminals/agent_typing.hpp"
#include "sessions/terminals/terminal_reader.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;
using testing::TerminalWorld;
using testing::wait_until;

// Decoded data is never longer than its base64 text, 8 characters giving at most 6 bytes, so a
// buffer of the text's length suffices and is cut to the real length afterwards.
std::string unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                                nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    out.resize(len);
    return out;
}

// Goes through the request decoder as a call from the interface would. A refused start is recorded
// as a failure and answers null, and reading an id string from that throws, which ends the test.
nlohmann::json start(TerminalWorld& world, nlohmann::json req) {
    auto decoded = decode_start_agent(req);
    EXPECT_TRUE(decoded) << decoded.error();
    auto answer = agent_start_body(*world.rt, world.session->id, *decoded);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : nlohmann::json();
}

// Answers a copy made under the lock, so callers can read its fields without holding it. Nothing
// is answered once the agent has been removed.
std::optional<AgentMeta> record(TerminalWorld& world, const std::string& id) {
    std::lock_guard lock(world.session->meta_lock);
    for (const auto& a : world.session->meta.agents)
        if (a.id == id) return a;
    return std::nullopt;
}

// Later events overwrite earlier ones, so the newest status wins, and it is empty when none was
// sent. Removal events carry no "agent", hence the contains check.
std::string last_status(TerminalWorld& world, const std::string& id) {
    std::string status;
    for (const auto& e : world.events_named("session://agent"))
        if (e.contains("agent") && e["agent"]["id"] == id) status = e["agent"]["status"];
    return status;
}

// The exit is recorded before its event goes out, so an agent counts as
// ended once the interface has heard a status other than "running".
bool ended(TerminalWorld& world, const std::string& id) {
    // The status test alone isn't enough: it also passes while the status is "starting" or still
    // empty, so a recorded exit is required too.
    auto a = record(world, id);
    return a && a->last_exit && !agent_is_live(*world.session, id) && last_status(world, id) != "running";
}

// Joins the pieces in the order they were sent, so a word split over two events is still found.
std::string pty_text(TerminalWorld& world, const std::string& id) {
    std::string out;
    for (const auto& e : world.events_named("session://pty"))
        if (e["agentId"] == id) out += unbase64(e["data"].get<std::string>());
    return out;
}

class AgentTerminal : public ::testing::Test {
protected:
    // The environment outlives a test when several run in one program, so the mode and paste
    // settings of an earlier one are cleared.
    void SetUp() override {
        ::setenv("FAKE_AGENT_LOG", (world.dir.path() / "log").c_str(), 1);
        ::unsetenv("FAKE_AGENT_MODE");
        ::unsetenv("FAKE_AGENT_PASTE");
    }
    // The agents have to be gone before the world and its folder are destroyed. All stop flags are
    // set before the first wait, so the agents end side by side and not one after another.
    void TearDown() override {
        std::vector<std::shared_ptr<LiveAgent>> live;
        {
            // The lock is held only to copy the pointers. Keeping it through the waits would hold
            // up any thread that needs it to finish an agent.
            std::lock_guard lock(world.session->live_agents_lock);
            for (auto& [id, a] : world.session->live_agents) live.push_back(a);
        }
        for (auto& a : live) a->stop.store(true);
        for (auto& a : live) wait_until([&] { return a->family_stopped.load(); }, 8s);
    }
    std::filesystem::path log(const char* name) { return world.dir.path() / "log" / name; }

    TerminalWorld world;
};

TEST_F(AgentTerminal, ClaudeStartsWithItsArgumentsFolderAndCleanEnvironment) {
    ::setenv("npm_config_cache", "/leak", 1);
    ::setenv("CLAUDECODE", "1", 1);
    // The two variables are in this program's environment only during the start, which is when the
    // agent would inherit them.
    auto first = start(world, {{"kind", "claude"}, {"prompt", "write the brief"}});
    ::unsetenv("npm_config_cache");
    ::unsetenv("CLAUDECODE");
    EXPECT_EQ(first["name"], "Claude Code");
    EXPECT_EQ(first["cmd"], "claude");
    EXPECT_EQ(first["mono"], "CC");
    EXPECT_EQ(first["running"], true);
    EXPECT_EQ(first["status"], "starting");
    EXPECT_EQ(first["canResume"], true);
    const std::string id = first["id"];
    EXPECT_TRUE(is_generated_agent_id(id)) << id;
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(log("env")); }, 5s));
    // The file exists before it is fully written, so one of its variables is waited for as well.
    ASSERT_TRUE(wait_until([&] { return testing::read_file(log("env")).find("PELLORA_PROFILE") != std::string::npos; }, 5s));

    // The conversation id in the record must be the one given on the command line, or a later
    // resume would ask for another conversation.
    auto conversation = record(world, id)->claude_session_id.value();
    EXPECT_EQ(testing::read_file(log("argv")),
              "write the brief\n--dangerously-skip-permissions\n--session-id\n" + conversation + "\n");
    EXPECT_EQ(testing::read_file(log("cwd")), world.session->folder.string() + "\n");
    std::string env = testing::read_file(log("env"));
    // The line break before the name ties the match to the start of a line, so a longer name
    // ending in PATH doesn't count. The app's own bin folder must come ahead of the others.
    EXPECT_NE(env.find("\nPATH=" + (world.data / "bin").string() + ":" + world.fake_bin.string()), std::string::npos);
    EXPECT_NE(env.find("\nTERM=xterm-256color\n"), std::string::npos);
    EXPECT_NE(env.find("\nPELLORA_AGENT_ID=" + id + "\n"), std::string::npos);
    EXPECT_EQ(env.find("npm_config_cache"), std::string::npos);
    EXPECT_EQ(env.find("CLAUDECODE"), std::string::npos);
    {
        std::lock_guard lock(world.session->agent_tokens_lock);
        ASSERT_EQ(world.session->agent_tokens.size(), 1u);
        // Tokens are the keys of the map, and with a single agent started the first one must be
        // its own.
        auto token = world.session->agent_tokens.begin()->first;
        EXPECT_EQ(token.size(), 48u);
        EXPECT_NE(env.find("\nPELLORA_AGENT_TOKEN=" + token + "\n"), std::string::npos);
    }
    // Numbers are counted for each name: the second Claude Code becomes "Claude Code 2", while the
    // first Codex stays plain.
    EXPECT_EQ(start(world, {{"kind", "claude"}})["name"], "Claude Code 2");
    EXPECT_EQ(start(world, {{"kind", "codex"}})["name"], "Codex");

    // Asking by agentId means starting an existing agent again, which is a conflict while it still
    // runs.
    auto again = agent_start_body(*world.rt, world.session->id, *decode_start_agent({{"agentId", id}}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "conflict");
    auto unknown = agent_start_body(*world.rt, world.session->id, *decode_start_agent({{"kind", "vim"}}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Unknown agent CLI.");
    auto missing = agent_start_body(*world.rt, world.session->id, *decode_start_agent({{"kind", "amp"}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "not_installed");
    std::lock_guard lock(world.session->meta_lock);
    EXPECT_EQ(world.session->meta.agents.size(), 3u);  // failed starts leave no record
}

TEST_F(AgentTerminal, OutputOffsetsAreContiguousAndScrollbackKeepsTheLastMebibyte) {
    ::setenv("FAKE_AGENT_MODE", "flood", 1);
    ::setenv("FAKE_AGENT_BYTES", "5000000", 1);
    auto agent = start(world, {{"kind", "codex"}});
    const std::string id = agent["id"];
    ASSERT_TRUE(wait_until([&] { return ended(world, id); }, 20s));
    // An event's offset is the number of bytes sent before it. Pieces of 4096 and 100 bytes have
    // offsets 0 and 4096, and the next starts at 4196.
    std::uint64_t expected = 0;
    std::string all;
    for (const auto& e : world.events_named("session://pty")) {
        if (e["agentId"] != id) continue;
        EXPECT_EQ(e["at"].get<std::uint64_t>(), expected);
        std::string piece = unbase64(e["data"].get<std::string>());
        expected += piece.size();
        all += piece;
    }
    EXPECT_GE(expected, 5000000u);
    auto file = testing::read_file(world.session->folder / ".pellora" / "scrollback" / (id + ".log"));
    // The file may grow past the mebibyte before it is cut. The upper bound, 4,210,688 bytes, is
    // below the 5,000,000 printed, so at least one cut must have happened.
    EXPECT_GE(file.size(), 1024u * 1024u);
    EXPECT_LT(file.size(), 4u * 1024u * 1024u + 16384u);
    // What remains must be the very end of the output, with nothing lost or doubled at a cut.
    EXPECT_TRUE(all.ends_with(file));

    auto attached = agent_attach_body(*world.rt, world.session->id, id);
    ASSERT_TRUE(attached);
    // The end offset counts the whole output, not just the part attached, so it lines up with the
    // offsets of the events. With 5,000,000 bytes in all, the data would cover 3,951,424 up to the
    // end.
    EXPECT_EQ((*attached)["end"].get<std::uint64_t>(), expected);
    EXPECT_EQ((*attached)["running"], false);
    EXPECT_EQ(unbase64((*attached)["data"]), all.substr(all.size() - 1024 * 1024));
    EXPECT_EQ(record(world, id)->last_exit->success, true);
    EXPECT_EQ(last_status(world, id), "exited");
}

// A saved copy is replayed at the sizes its output was written at: the
// running agent's and, after a reopen, its scrollback file's.
TEST_F(AgentTerminal, AttachCarriesTheSizesTheOutputWasWrittenAt) {
    ::setenv("FAKE_AGENT_MODE", "studio", 1);
    const std::string id = start(world, {{"kind", "codex"}, {"cols", 100}, {"rows", 30}})["id"];
    ASSERT_TRUE(wait_until([&] { return pty_text(world, id).find("ready") != std::string::npos; }, 10s));
    ASSERT_TRUE(agent_resize_body(*world.rt, world.session->id, id, 60, 20));
    // The agent prints rows before columns, the reverse of the order the resize call takes.
    ASSERT_TRUE(wait_until([&] { return pty_text(world, id).find("size:20 60") != std::string::npos; }, 10s));
    // Output offsets start at 0, so a position in the joined text is also an offset in the stream.
    const std::uint64_t before_size_line = pty_text(world, id).find("size:20 60");

    auto live = agent_attach_body(*world.rt, world.session->id, id);
    ASSERT_TRUE(live);
    // A reference into the first answer, which therefore has to stay alive until the comparison
    // with the saved sizes.
    const auto& sizes = (*live)["sizes"];
    ASSERT_EQ(sizes.size(), 2u) << sizes;
    EXPECT_EQ(sizes[0], (nlohmann::json{{"at", 0}, {"cols", 100}, {"rows", 30}}));
    EXPECT_EQ(sizes[1]["cols"], 60);
    EXPECT_EQ(sizes[1]["rows"], 20);
    // The change must be noted no later than the line printed because of it, or a replay would
    // draw that line at the old width.
    EXPECT_LE(sizes[1]["at"].get<std::uint64_t>(), before_size_line);

    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, id));
    ASSERT_TRUE(wait_until([&] { return ended(world, id); }, 10s));
    {
        std::lock_guard lock(world.session->live_agents_lock);
        // With the live entry gone, the next attach can only answer from the files, as it would in
        // a reopened session.
        world.session->live_agents.erase(id);
    }
    auto saved = agent_attach_body(*world.rt, world.session->id, id);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["running"], false);
    EXPECT_EQ((*saved)["sizes"], sizes);
    ASSERT_TRUE(agent_remove_body(*world.rt, world.session->id, id));
    EXPECT_FALSE(std::filesystem::exists(world.session->folder / ".pellora" / "screens" / (id + ".json")));
}

TEST_F(AgentTerminal, ExitsAndStopsAreRecorded) {
    ::setenv("FAKE_AGENT_MODE", "exit", 1);
    ::setenv("FAKE_AGENT_EXIT", "3", 1);
    const std::string crashed = start(world, {{"kind", "codex"}})["id"];
    ASSERT_TRUE(wait_until([&] { return ended(world, crashed); }, 10s));
    // An exit the app didn't ask for, with a code other than zero, is what makes the status
    // "crashed".
    EXPECT_EQ(record(world, crashed)->last_exit->code, 3u);
    EXPECT_FALSE(record(world, crashed)->last_exit->by_app);
    EXPECT_EQ(last_status(world, crashed), "crashed");
    {
        std::lock_guard lock(world.session->agent_tokens_lock);
        // The token goes with its agent, so it can't be used after the exit.
        EXPECT_TRUE(world.session->agent_tokens.empty());
    }
    auto not_running = agent_write_body(*world.rt, world.session->id, crashed, "x");
    ASSERT_FALSE(not_running);
    EXPECT_EQ(not_running.error().message, "This agent isn't running.");
    // Unlike typing, resizing an agent that has ended is not an error.
    EXPECT_TRUE(agent_resize_body(*world.rt, world.session->id, crashed, 10, 1));

    ::setenv("FAKE_AGENT_MODE", "echo", 1);
    const std::string stopped = start(world, {{"kind", "codex"}})["id"];
    // Makes sure the stop meets a program that is up, and not one still being started.
    ASSERT_TRUE(wait_until([&] { return pty_text(world, stopped).find("ready") != std::string::npos; }, 5s));
    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, stopped));
    ASSERT_TRUE(wait_until([&] { return ended(world, stopped); }, 10s));
    auto exit = record(world, stopped)->last_exit.value();
    EXPECT_TRUE(exit.by_app);
    // An agent stopped by the app has no exit code here, and its status is "stopped" where the one
    // above was "crashed".
    EXPECT_FALSE(exit.code.has_value());
    EXPECT_EQ(last_status(world, stopped), "stopped");
    auto stored = read_session_meta(world.session->folder);
    ASSERT_TRUE(stored);
    // Read back from disk, so the exit was saved and not only kept in memory. Index 1 is the
    // second agent started, as records keep the order of the starts.
    EXPECT_TRUE(stored->agents[1].last_exit->by_app);
}

TEST_F(AgentTerminal, TypingUsesBracketedPasteAndEnter) {
    ::setenv("FAKE_AGENT_MODE", "raw", 1);
    ::setenv("FAKE_AGENT_PASTE", "1", 1);
    const std::string id = start(world, {{"kind", "codex"}, {"cols", 5}, {"rows", 1}})["id"];
    auto live = lookup_running_agent(*world.session, id);
    ASSERT_TRUE(live);
    ASSERT_TRUE(wait_until([&] { return pty_text(world, id).find("ready") != std::string::npos; }, 5s));
    auto size = (*live)->pty->size();
    ASSERT_TRUE(size);
    // Columns come first. The 5 by 1 asked for is raised to the smallest size allowed, 20 by 2,
    // while 120 by 40 below is taken as it is.
    EXPECT_EQ(*size, (std::pair<std::uint16_t, std::uint16_t>{20, 2}));
    ASSERT_TRUE(agent_resize_body(*world.rt, world.session->id, id, 120, 40));
    EXPECT_EQ(*(*live)->pty->size(), (std::pair<std::uint16_t, std::uint16_t>{120, 40}));

    EXPECT_TRUE((*live)->bracketed_paste.load());
    // The bell at the end is dropped and the line break kept. Inside the paste markers a line
    // break is only text; the carriage return after them sends the message.
    auto pasted = send_to_agent_terminal(**live, "two\nlines\x07");
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(*pasted);
    // The carriage return comes last, so once it has arrived the whole input can be compared.
    ASSERT_TRUE(wait_until([&] { return testing::read_file(log("input")).ends_with("\r"); }, 5s));
    EXPECT_EQ(testing::read_file(log("input")), "\x1b[200~two\nlines\x1b[201~\r");

    // The person's own keys: half a line is unsent input until Enter.
    ASSERT_TRUE(agent_write_body(*world.rt, world.session->id, id, "l"));
    EXPECT_TRUE((*live)->unsent_input.load());
    // An arrow key is neither Enter nor an erasure, so the letter typed before it still counts as
    // unsent.
    ASSERT_TRUE(agent_write_body(*world.rt, world.session->id, id, "\x1b[A"));
    EXPECT_TRUE((*live)->unsent_input.load());
    ASSERT_TRUE(agent_write_body(*world.rt, world.session->id, id, "\r"));
    EXPECT_FALSE((*live)->unsent_input.load());
}

TEST_F(AgentTerminal, ClaudeFolderTrustQuestionIsAnsweredOnce) {
    ::setenv("FAKE_AGENT_MODE", "trust", 1);
    start(world, {{"kind", "claude"}});
    ASSERT_TRUE(wait_until([&] { return testing::read_file(log("input")) == "\r"; }, 5s));
    // Leaves time for a second answer to arrive, since the check before it passes as soon as the
    // first one is in.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(testing::read_file(log("input")), "\r");

    ::unsetenv("FAKE_AGENT_LOG");
    TrustWatch numbered;
    // A choice with a number in front isn't the wording the watch knows, so nothing is typed.
    EXPECT_EQ(numbered.feed("\xe2\x9d\xaf 1. Yes, I trust this folder"), std::nullopt);
    TrustWatch below;
    // The marker stands on the refusal and the wanted line is one below, so the answer is one
    // arrow down and then Enter.
    EXPECT_EQ(below.feed("\xe2\x9d\xaf No, exit\r\n  Yes, I trust this folder"), "\x1b[B\r");
    // Colour, window title and character set sequences go, and only the four letters stay. The
    // literal is split after the bell because a hex escape would otherwise take the c as another
    // digit.
    EXPECT_EQ(strip_terminal_escapes("a\x1b[1;31mb\x1b]0;title\x07" "c\x1b(Bd"), "abcBd");
}

TEST_F(AgentTerminal, AttachAndRemoveNeverReachFilesOutsideTheSession) {
    namespace fs = std::filesystem;
    const fs::path outside = world.dir.path() / "outside.log";
    testing::write_file(outside, "precious");
    // Joined to the scrollback folder, the id climbs three levels and so leaves the session
    // folder.
    const std::string sneaky = "../../../outside";
    {
        std::lock_guard lock(world.session->meta_lock);
        // Put straight into the record because a normal start makes its own id and would never
        // give this one. The held message shows that removal clears those too.
        world.session->meta.agents.push_back(AgentMeta{.id = sneaky, .kind = "codex", .name = "x"});
        world.session->meta.held.push_back(HeldMessage{"h1", sneaky, "hi", 1, std::nullopt});
    }
    auto attached = agent_attach_body(*world.rt, world.session->id, sneaky);
    ASSERT_TRUE(attached);
    // Attaching is not refused; it just answers no data, so nothing of the outside file comes
    // back.
    EXPECT_EQ((*attached)["data"], "");
    ASSERT_TRUE(agent_remove_body(*world.rt, world.session->id, sneaky));
    EXPECT_EQ(testing::read_file(outside), "precious");
    EXPECT_FALSE(record(world, sneaky));
    EXPECT_TRUE(world.session->meta.held.empty());
    EXPECT_EQ(world.events_named("session://agent").back(),
              (nlohmann::json{{"sessionId", world.session->id}, {"removed", sneaky}}));

    // A link planted where the scrollback goes is neither followed nor emptied.
    fs::create_directories(world.session->folder / ".pellora" / "scrollback");
    const std::string id = start(world, {{"kind", "codex"}})["id"];
    // Started and stopped once so that a genuine scrollback file exists, which the link then
    // replaces under the same name.
    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, id));
    ASSERT_TRUE(wait_until([&] { return ended(world, id); }, 10s));
    const fs::path log_file = world.session->folder / ".pellora" / "scrollback" / (id + ".log");
    EXPECT_TRUE(fs::exists(log_file));
    fs::remove(log_file);
    fs::create_symlink(outside, log_file);
    // The agent has ended, so starting it by its id is allowed, and this is the moment the
    // scrollback file is opened again.
    start(world, {{"agentId", id}});
    EXPECT_EQ(testing::read_file(outside), "precious");
    ASSERT_TRUE(agent_remove_body(*world.rt, world.session->id, id));
    // symlink_status looks at the link itself. A plain exists would follow it and find the outside
    // file, which is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(log_file)));
    EXPECT_EQ(testing::read_file(outside), "precious");

    // `.pellora/agents` replaced by a link to a folder outside that has an
    // agent's name inside: the removal goes nowhere near it.
    const fs::path elsewhere = world.dir.path() / "elsewhere";
    const std::string victim = "a00c0de";
    testing::write_file(elsewhere / victim / "keep.txt", "precious");
    const fs::path agents = world.session->folder / ".pellora" / "agents";
    fs::remove_all(agents);
    fs::create_symlink(elsewhere, agents);
    {
        std::lock_guard lock(world.session->meta_lock);
        world.session->meta.agents.push_back(AgentMeta{.id = victim, .kind = "pellora", .name = "x"});
    }
    ASSERT_TRUE(agent_remove_body(*world.rt, world.session->id, victim));
    EXPECT_EQ(testing::read_file(elsewhere / victim / "keep.txt"), "precious");
    // The planted link stays as well: removal stops at it and doesn't take it away.
    EXPECT_TRUE(fs::is_symlink(agents));

    // The agent's own folder goes whole, a link inside it without its target.
    fs::remove(agents);
    // The link was removed first, so this builds a real folder in its place and doesn't write
    // through to the one outside.
    testing::write_file(agents / victim / "deep" / "er" / "notes.txt", "mine");
    fs::create_symlink(elsewhere, agents / victim / "deep" / "link");
    // No record is added again for this id, yet the removal must still succeed and clear the
    // folder.
    ASSERT_TRUE(agent_remove_body(*world.rt, world.session->id, victim));
    EXPECT_FALSE(fs::exists(fs::symlink_status(agents / victim)));
    EXPECT_EQ(testing::read_file(elsewhere / victim / "keep.txt"), "precious");
}

}  // namespace
}  // namespace pellora::sessions
