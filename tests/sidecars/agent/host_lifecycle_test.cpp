// The agent across its processes: a restart carries the conversation on, a
// stop in the middle of a turn is told after the restart, bad input is
// skipped, and shell commands run where and how they should.
#include "agent/fixtures/host_fixture.hpp"

#include <sys/stat.h>

#include <fstream>

namespace pellora::agent::testing {
namespace {

// Joins the kinds in order with single spaces, so that a whole conversation compares as one
// string. Events also get their type, as in "pi.user pellora.event:interrupted"; other kinds stay
// bare. No entries give an empty string.
std::string kinds_of(const json& entries) {
    std::string out;
    for (const auto& entry : entries) {
        std::string kind = entry.value("kind", "");
        if (kind == "pellora.event") kind += ":" + entry["data"].value("type", "");
        out += (out.empty() ? "" : " ") + kind;
    }
    return out;
}

// Gives null when no snapshot line comes in time. Its entries then read as an empty list in
// kinds_of, and the caller's comparison fails with a readable difference.
json snapshot_of(AgentHost& agent) {
    auto line = agent.wait_line([](const json& l) { return l.value("kind", "") == "snapshot"; });
    return line ? (*line)["snapshot"] : json();
}

// The first process is shut down and gone before the second starts, so what the second knows of
// the word comes from what was stored.
TEST_F(HostTest, ARestartCarriesOnTheStoredConversation) {
    const std::string api = "anthropic-messages";
    queue_turns({{{"text", "Noted: tangerine."}}, {{"text", "It was tangerine."}}});
    {
        auto agent = start_agent(host_init(m_session, api, base_url(api)));
        agent->prompt("Remember the word tangerine.");
        ASSERT_TRUE(agent->wait_event("run_end"));
        agent->command("shutdown");
        EXPECT_EQ(agent->wait_exit(3s), 0);
    }
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    json snapshot = snapshot_of(*agent);
    EXPECT_EQ(kinds_of(snapshot["entries"]), "pi.user pi.assistant");
    // The turn had ended before the shutdown, so the new process has no run to show as open.
    EXPECT_TRUE(snapshot["run"].is_null());
    agent->prompt("What was the word?");
    ASSERT_TRUE(agent->wait_event("run_end"));
    auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    json sent = json::parse(requests[1].value("body", "{}"))["messages"];
    // Three messages: the stored question, the stored answer and the new prompt, each sent once
    // and in that order.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].dump().find("Remember the word tangerine."), std::string::npos);
    EXPECT_NE(sent[1].dump().find("Noted: tangerine."), std::string::npos);
    EXPECT_NE(sent[2].dump().find("What was the word?"), std::string::npos);
}

// The answer stalls for 30 seconds after two events, so the shutdown surely lands inside the turn,
// and an agent that waited for the answer to finish would miss the limits below.
TEST_F(HostTest, AStopInTheMiddleOfATurnIsToldAsAnInterruptionAndTheNextCallsCarryOnResumed) {
    const std::string api = "openai-completions";
    queue_turns({{{"text", "Starting on it"}, {"stallAfterEvents", 2}, {"stallMs", 30000}}});
    {
        auto agent = start_agent(host_init(m_session, api, base_url(api)));
        agent->prompt("Make the poster.");
        // Waiting for the message to start matters: a shutdown sent sooner could come before the
        // answer was under way.
        ASSERT_TRUE(agent->wait_event("message_start"));
        auto asked = std::chrono::steady_clock::now();
        agent->command("shutdown");
        EXPECT_EQ(agent->wait_exit(3s), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);  // within shutdownMs
    }
    ASSERT_TRUE(m_standin->reset());
    queue_turns({{{"toolCalls", {{{"id", "call_9"}, {"name", "read"}, {"arguments", {{"path", "poster.txt"}}}}}}},
                 {{"text", "Carried on."}}});
    auto agent = start_agent(host_init(m_session, api, base_url(api), "quit"));
    json entries = snapshot_of(*agent)["entries"];
    // The half-said answer isn't among the entries; the interruption stands in its place. The
    // "quit" given to the second process comes back as what it was interrupted by.
    EXPECT_EQ(kinds_of(entries), "pi.user pellora.event:interrupted");
    EXPECT_EQ(entries.back()["data"].value("by", ""), "quit");
    // The command names the interruption's entry as the place to carry on from. The scripted read
    // call is there to make the agent ask for a decision, the request that shows the resumed mark.
    agent->command("continue", {{"entryId", entries.back()["id"]}});
    ASSERT_TRUE(agent->wait_event("run_end"));
    auto decides = m_shell.of("policy.decide");
    ASSERT_EQ(decides.size(), 1u);
    EXPECT_EQ(decides[0]["conversation"].value("resumed", false), true);
}

// The second process is told "crash", yet records no interruption: the stored conversation has no
// open turn, and that outweighs the reason given.
TEST_F(HostTest, ACleanEndWithNoTurnOpenRecordsNoInterruption) {
    const std::string api = "openai-completions";
    {
        auto agent = start_agent(host_init(m_session, api, base_url(api)));
        agent->prompt("Hello.");
        ASSERT_TRUE(agent->wait_event("run_end"));
        agent->close_input();  // the app went away between turns
        EXPECT_EQ(agent->wait_exit(3s), 0);
    }
    auto agent = start_agent(host_init(m_session, api, base_url(api), "crash"));
    EXPECT_EQ(kinds_of(snapshot_of(*agent)["entries"]), "pi.user pi.assistant");
}

// Most of these lines get no answer at all. They range from text that isn't JSON to well-formed
// objects with a wrong type, an unknown id or over a megabyte of padding. The prompt goes last, so
// its answer shows that the agent read past all of them.
TEST_F(HostTest, LinesThatAreNotCommandsAreSkippedAndTheAgentGoesOn) {
    const std::string api = "openai-completions";
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    const std::string bad_lines[] = {"", "plain text", "[1,2,3]", "\xff\xfe not UTF-8", R"({"t":5})",
                                     R"({"t":"cmd","id":"c-x","op":42})", R"({"t":"res","id":"r-unknown","ok":true})",
                                     R"({"t":"ev","pad":")" + std::string(1 << 20, 'x') + "\"}"};
    for (const auto& line : bad_lines) agent->send_raw(line);
    auto ack = agent->wait_ack(agent->prompt("Still there?"));
    ASSERT_TRUE(ack) << agent->stderr_text();
    EXPECT_TRUE(ack->value("ok", false));
    ASSERT_TRUE(agent->wait_event("run_end"));
    // This line has a command's type and an id, so it is answered with an error although its op is
    // a number.
    auto unknown = agent->wait_ack("c-x");
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)["error"].value("code", ""), "unknown_op");
}

// The rows share one agent and their order counts: the model is set, later cleared with null, and
// only then does the prompt fail for want of a provider. Moved before the clearing, the prompt
// would be accepted.
TEST_F(HostTest, CommandsAreAnsweredAsTheShellExpects) {
    const std::string api = "openai-completions";
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    struct CommandCase {
        std::string op;
        json members;
        bool ok;
        std::string code;
    };
    const CommandCase cases[] = {
        {"abort", json::object(), true, ""},
        {"credentials_changed", json::object(), true, ""},
        {"snapshot", json::object(), true, ""},
        {"set_model", {{"model", {{"provider", "pq-standin"}, {"model", "m1"}, {"thinkingLevel", "high"}}}}, true, ""},
        {"show_summary", {{"entryId", "e-none"}}, false, "not_found"},
        {"retry_task", {{"taskId", "t1"}}, false, "not_found"},
        {"no_such_command", json::object(), false, "unknown_op"},
        {"set_model", {{"model", nullptr}}, true, ""},
        {"prompt", {{"requestId", "u:1"}, {"text", "hi"}}, false, "no_provider"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.op);
        auto ack = agent->wait_ack(agent->command(row.op, row.members));
        ASSERT_TRUE(ack);
        // The default is the opposite of what is expected, so an answer without "ok" fails in both
        // kinds of row.
        EXPECT_EQ(ack->value("ok", !row.ok), row.ok);
        if (!row.ok) {
            EXPECT_EQ((*ack)["error"].value("code", ""), row.code);
        }
    }
    // The "snapshot" command made a second snapshot line.
    int snapshots = 0;
    for (const auto& line : agent->lines()) snapshots += line.value("kind", "") == "snapshot";
    EXPECT_EQ(snapshots, 2);
}

// Both commands are asked for in one turn. The quick one shows the folder and the settings; the
// slow one shows the move to the background and the run that its end starts.
TEST_F(HostTest, ShellCommandsRunInTheSessionFolderWithGitSettingsAndGoToTheBackgroundWhenSlow) {
    const std::string api = "openai-completions";
    const std::string quick = "pwd; git config core.pager; git config core.fsmonitor; echo token=$HOME";
    // The slow command ends when the test lets it, once it went to the
    // background; the quick one has seconds to spare on a busy machine.
    std::filesystem::path gate = m_session / "gate";
    // Opening a FIFO to read waits for a writer, so the slow command can't end by itself, however
    // long the test takes. Its relative name works because commands run in the session folder.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string slow = "read -r word < gate; echo late";
    queue_turns({{{"toolCalls", {{{"id", "b1"}, {"name", "bash"}, {"arguments", {{"command", quick}}}},
                                 {{"id", "b2"}, {"name", "bash"}, {"arguments", {{"command", slow}}}}}}},
                 {{"text", "Waiting for it."}},
                 {{"text", "It ended."}}});
    auto agent = start_agent(host_init(m_session, api, base_url(api), "clean", 3000));
    agent->prompt("Run them.");
    ASSERT_TRUE(agent->wait_line([](const json& l) {
        return l.value("kind", "") == "events" && l.dump().find("\"toolCallId\":\"b2\"") != std::string::npos &&
               l.dump().find("background") != std::string::npos;
    })) << agent->stderr_text();
    // Opening the FIFO to write waits in turn for the reader. The unnamed stream closes at the end
    // of the statement, and the line it wrote lets the command go on.
    std::ofstream(gate) << "go\n";
    // The slow command's end starts a run of its own, with the job's input.
    auto job_run = agent->wait_line([](const json& l) {
        if (l.value("kind", "") != "events") return false;
        for (const auto& e : l["events"])
            if (e.value("type", "") == "run_start" && e["inputs"].dump().find("job:") != std::string::npos) return true;
        return false;
    });
    ASSERT_TRUE(job_run) << agent->stderr_text();
    // The first run has a run_end too, so only one with a higher seq than the job's run_start
    // counts. Otherwise the entries could be read before the job's run had added its own.
    std::int64_t job_seq = job_run->value("seq", 0);
    ASSERT_TRUE(agent->wait_line([&](const json& l) {
        return l.value("kind", "") == "events" && l["events"][0].value("type", "") == "run_end" && l.value("seq", 0) > job_seq;
    }));

    // Kept by tool call id, as the two results may come in either order.
    std::map<std::string, json> results;
    json finished, job_input;
    for (const auto& entry : agent->entries()) {
        if (entry.value("kind", "") == "pi.tool-result") results[entry["model"][0].value("toolCallId", "")] = entry["model"][0];
        if (entry.value("kind", "") == "pellora.event" && entry["data"].value("type", "") == "job_finished") finished = entry["data"];
        if (entry.value("kind", "") == "pellora.input") job_input = entry;
    }
    std::string quick_out = results["b1"]["content"][0].value("text", "");
    // The folder is compared in its canonical form, since the path the test holds may lead through
    // a symbolic link. HOME, printed after "token=", is compared as it was given.
    EXPECT_NE(quick_out.find(std::filesystem::canonical(m_session).string() + "\n"), std::string::npos) << quick_out;
    // The two git settings must stand on consecutive lines right after another line, so neither
    // word can match by chance elsewhere in the output.
    EXPECT_NE(quick_out.find("\ncat\nfalse\n"), std::string::npos) << quick_out;
    EXPECT_NE(quick_out.find("token=" + m_session.string()), std::string::npos) << quick_out;
    EXPECT_NE(quick_out.find("[exit code 0]"), std::string::npos);
    EXPECT_NE(results["b2"]["content"][0].value("text", "").find("background"), std::string::npos);
    EXPECT_EQ(results["b2"]["details"].value("background", false), true);
    EXPECT_EQ(finished.value("about", ""), slow);
    EXPECT_EQ(job_input["data"].value("source", ""), "job");
    // The differing defaults make a job id that is missing on both sides fail.
    EXPECT_EQ(job_input["data"].value("jobId", ""), finished.value("jobId", "?"));
    EXPECT_NE(job_input.dump().find("late"), std::string::npos);
}

}  // namespace
}  // namespace pellora::agent::testing
