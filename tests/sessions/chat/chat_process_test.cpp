#include <signal.h>

#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "chat_fixture.hpp"
#include "core/written_json.hpp"
#include "sessions/chat/chat_events.hpp"
#include "sessions/chat/chat_operations.hpp"
#include "sessions/chat/chat_process.hpp"
#include "sessions/chat/sidecar_bridge.hpp"
#include "sessions/session_load.hpp"

using namespace pellora::sessions;
using namespace std::chrono_literals;
using nlohmann::json;
using pellora::testing::ChatWorld;
using pellora::testing::wait_until;

namespace {

class Chat : public ::testing::Test {
protected:
    // Takes the chat's lock itself, as the two helpers below do, so call it before locking the
    // chat in a test.
    std::optional<std::string> token() {
        auto chat = world.chat();
        std::lock_guard lock(chat->lock);
        return chat->token;
    }
    // The shared pointer keeps a replaced bridge usable, so a test can still kill an old process
    // after a newer one has taken its place.
    std::shared_ptr<SidecarBridge> bridge() {
        auto chat = world.chat();
        std::lock_guard lock(chat->lock);
        return chat->bridge;
    }
    // Differs from one started process to the next, which is how a test tells a restart from the
    // same process still running.
    std::uint64_t generation() {
        auto chat = world.chat();
        std::lock_guard lock(chat->lock);
        return chat->generation;
    }
    // Answers a copy, so the caller can read it after the lock is released. An agent that is not
    // found gives a default record and no failure.
    AgentMeta stored_agent() {
        std::lock_guard lock(world.session()->meta_lock);
        for (const auto& agent : world.session()->meta.agents)
            if (agent.id == world.agent_id) return agent;
        return {};
    }
    // Keeps the order in which the events were emitted and does not separate generations: after a
    // restart the events of both processes are in the list.
    std::vector<json> turns(std::string_view kind) {
        std::vector<json> out;
        for (const auto& payload : world.terminals.events_named("session://agent-turn"))
            if (payload["kind"] == kind) out.push_back(payload);
        return out;
    }
    // Gives false when the limit passes and fails nothing itself, so callers put it in an
    // assertion.
    bool state_is(const std::string& word, std::chrono::milliseconds limit = 10s) {
        return wait_until([&] { return world.state() == word; }, limit);
    }

    // The framework builds a new fixture for each test, so numbered scripts, the count of starts
    // and the log begin anew.
    ChatWorld world;
};

TEST_F(Chat, TheInitLineCarriesTheSessionAndOnlyAllowListedVariablesReachTheProcess) {
    ::setenv("TMPDIR", "/tmp", 1);
    world.agent.script("ready\n");
    ASSERT_TRUE(ensure_chat_agent(world.chat()));
    ASSERT_TRUE(state_is("idle"));

    // Idle comes from the scripted ready and does not prove that the init line is in the log yet,
    // hence the second wait.
    ASSERT_TRUE(wait_until([&] { return world.agent.received("init").size() == 1; }, 5s));
    auto init = world.agent.received("init");
    const json& line = init[0];
    EXPECT_EQ(line["v"], 1);
    EXPECT_EQ(line["sessionId"], world.session()->id);
    EXPECT_EQ(line["agentId"], world.agent_id);
    EXPECT_EQ(line["sessionDir"], world.session()->folder.string());
    EXPECT_EQ(line["storagePath"], (world.session()->folder / ".pellora/agents" / world.agent_id / "agent.sqlite").string());
    EXPECT_EQ(line["platform"], "linux");
    // An agent with no earlier exit on record is told "clean". The tests below get "crash" and
    // "quit" from the same field.
    EXPECT_EQ(line["settings"], (json{{"backgroundWaitMs", 20000}, {"lastExit", "clean"}, {"shutdownMs", 2000}, {"stepLimit", 50}}));
    EXPECT_EQ(line["brand"]["id"], "p1");
    EXPECT_EQ(line["model"], (json{{"provider", "openai"}, {"model", "gpt-5"}}));
    // The world sets up one provider with one model, so both fields name gpt-5.
    EXPECT_EQ(line["sideModel"], line["model"]);
    ASSERT_EQ(line["providers"].size(), 1u);
    EXPECT_EQ(line["providers"][0]["id"], "openai");
    EXPECT_TRUE(line["sharedDir"].is_null()) << "the project has no shared folder";
    EXPECT_EQ(line["shellPath"], "/bin/bash");
    ASSERT_TRUE(token());
    // The init line, the chat and the session's set of known tokens must agree on one token, or
    // commands run by the agent would carry one the session does not know.
    EXPECT_EQ(line["shellEnv"]["PELLORA_AGENT_TOKEN"], *token());
    EXPECT_EQ(line["shellEnv"]["PELLORA_AGENT_ID"], world.agent_id);
    EXPECT_TRUE(world.token_known(*token()));

    // The wrapper writes one variable per line. The newline put in front lets the first line match
    // too, and searching for "\nPATH=" keeps a longer name that ends in PATH from counting.
    const std::string env = "\n" + world.agent.env_of(1);
    for (const char* name : {"HOME=", "PATH=", "TMPDIR=", "SHELL="})
        EXPECT_NE(env.find(std::string("\n") + name), std::string::npos) << name;
    // Searched without the newline, so the text may not occur anywhere. PELLORA_AGENT_SIDECAR is
    // certainly set in this process, as the fixture sets it, so its absence shows that the
    // environment was filtered.
    for (const char* name : {"XDG_DATA_HOME=", "PELLORA_AGENT_SIDECAR=", "HISTFILE="})
        EXPECT_EQ(env.find(name), std::string::npos) << name;
    // A running agent has a start time and no exit on record.
    EXPECT_EQ(stored_agent().last_exit, std::nullopt);
    EXPECT_TRUE(stored_agent().started_at);
}

TEST_F(Chat, ACrashShowsInterruptedRevokesTheTokenAndTheNextStartHearsCrash) {
    // The number ties a script to one start: the first process crashes after its pause, the second
    // stays ready.
    world.agent.script("ready\nsleep 200\ncrash\n", 1);
    world.agent.script("ready\n", 2);
    ASSERT_TRUE(ensure_chat_agent(world.chat()));
    // Kept from the first process, because the check after the crash asks whether the session
    // still knows this very token.
    const std::string first_token = token().value_or("");
    ASSERT_TRUE(state_is("interrupted"));
    // The exit's summary goes out last, after the token and the record.
    ASSERT_TRUE(wait_until([&] {
        auto sent = world.terminals.events_named("session://agent");
        return !sent.empty() && sent.back()["agent"]["status"] == "interrupted";
    }, 10s));
    EXPECT_FALSE(world.token_known(first_token));
    auto exit = stored_agent().last_exit;
    ASSERT_TRUE(exit);
    // A process ended by a signal has no exit code, so the field is empty and not 0.
    EXPECT_FALSE(exit->code) << "killed by a signal";
    EXPECT_FALSE(exit->success);
    EXPECT_FALSE(exit->by_app);
    auto summary = world.terminals.events_named("session://agent").back()["agent"];
    EXPECT_EQ(summary["status"], "interrupted");
    EXPECT_EQ(summary["running"], false);

    ASSERT_TRUE(restart_chat_agent(world.chat())) << "a start after a crash";
    ASSERT_TRUE(state_is("idle"));
    ASSERT_TRUE(wait_until([&] { return world.agent.received("init").size() == 2; }, 5s));
    auto init = world.agent.received("init");
    EXPECT_EQ(init[1]["settings"]["lastExit"], "crash");
}

TEST_F(Chat, AStopInTheMiddleOfATurnTellsTheNextProcessQuit) {
    // A run_start with no run_end leaves the turn open, so the stop below meets a busy agent.
    world.agent.script("ready\nev {\"type\":\"run_start\",\"inputs\":[\"u:1\"]}\n", 1);
    world.agent.script("ready\n", 2);
    ASSERT_TRUE(ensure_chat_agent(world.chat()));
    ASSERT_TRUE(state_is("working"));
    EXPECT_TRUE(stop_chat_agent(*world.chat())) << "it was busy";
    // Checked without a wait: the state and the exit record must be in place when the stop
    // returns.
    EXPECT_EQ(world.state(), "idle");
    auto exit = stored_agent().last_exit;
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->by_app);
    // The process left normally with code 0, yet the next one hears "quit" and not "clean",
    // because its turn was cut short.
    EXPECT_EQ(exit->code, 0u);
    ASSERT_TRUE(ensure_chat_agent(world.chat()));
    ASSERT_TRUE(wait_until([&] { return world.agent.received("init").size() == 2; }, 5s));
    EXPECT_EQ(world.agent.received("init").back()["settings"]["lastExit"], "quit");
}

TEST_F(Chat, TheEndOfAnOldProcessLeavesTheNewOneAlone) {
    // The first process does not leave on a shutdown command, so its end comes when the test kills
    // it.
    world.agent.script("ignore-shutdown\nready\n", 1);
    world.agent.script("ready\n", 2);
    auto chat = world.chat();
    ASSERT_TRUE(ensure_chat_agent(chat));
    auto old = bridge();
    ASSERT_TRUE(state_is("idle"));
    ASSERT_TRUE(start_agent_sidecar(chat)) << "a newer start wins";
    auto current = bridge();
    ASSERT_NE(old, current);
    // The old process ends while the newer one is current. Its exit must not mark the chat
    // interrupted or take away the new bridge.
    old->kill();
    ASSERT_TRUE(wait_until([&] { return !old->running(); }, 5s));
    ASSERT_TRUE(state_is("idle"));
    EXPECT_EQ(bridge(), current);
    EXPECT_TRUE(current->running());
    // Locked only after the last call of state_is and bridge, which take the same lock.
    std::lock_guard lock(chat->lock);
    EXPECT_FALSE(chat->interrupted);
}

TEST_F(Chat, MessagesQueuedBeforeReadyGoOutAfterItInOrder) {
    // The pause delays ready, so the process is started but cannot take messages yet when the
    // third one is sent.
    world.agent.script("sleep 300\nready\nauto prompt {\"taken\":true}\n");
    auto chat = world.chat();
    {
        // No process exists yet. The messages are put straight into the queue, with the lock held
        // around both so they stay together.
        std::lock_guard lock(chat->lock);
        for (const char* id : {"answer:v1", "saved:v2:0"})
            queue_chat_message(*chat, {id, {{"requestId", id}, {"text", id}}, "prompt", 0, false});
    }
    // The id is "u:" and 36 dashes, which is accepted as a request id, while "u:1234" in the next
    // test is refused.
    auto answer = agent_send_body(*world.rt(), world.session()->id, world.agent_id,
                                  {{"op", "prompt"}, {"requestId", "u:" + std::string(36, '-')}, {"text", " hi "}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, (json{{"taken", true}})) << "the agent's answer is the receipt";
    auto prompts = world.agent.received("cmd", "prompt");
    // No wait is needed: the agent answers the third prompt after it has read the two queued ahead
    // of it.
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0]["requestId"], "answer:v1");
    EXPECT_EQ(prompts[1]["requestId"], "saved:v2:0");
    EXPECT_EQ(prompts[2]["text"], " hi ") << "sent unchanged";
    // The op sent above named neither source nor busy, so both were filled in on the way to the
    // agent.
    EXPECT_EQ(prompts[2]["source"], "chat");
    EXPECT_EQ(prompts[2]["busy"], "follow_up");
    std::lock_guard lock(chat->lock);
    EXPECT_TRUE(chat->queue.empty());
}

TEST_F(Chat, AgentSendRefusesBadOpsBeforeStartingAnything) {
    const std::string valid = "u:123e4567-e89b-12d3-a456-426614174000";
    // Each case breaks one rule and keeps the others: a bad id comes with good text, and missing
    // or blank text with a valid id, so the message shows which check refused it. An array has no
    // op to look up and gets the same answer as an empty object.
    struct Case {
        json op;
        std::string message;
    } cases[] = {
        {json::object(), "Name an op."},
        {{{"op", ""}}, "Name an op."},
        {json::array(), "Name an op."},
        {{{"op", "prompt"}, {"requestId", "u:1234"}, {"text", "x"}}, "A message needs a u:<uuid> request id."},
        {{{"op", "prompt"}, {"text", "x"}}, "A message needs a u:<uuid> request id."},
        {{{"op", "send_now"}, {"requestId", valid}, {"text", "   "}}, "A message needs text."},
        {{{"op", "prompt"}, {"requestId", valid}}, "A message needs text."},
    };
    for (const auto& c : cases) {
        auto answer = agent_send_body(*world.rt(), world.session()->id, world.agent_id, c.op);
        ASSERT_FALSE(answer) << c.op;
        EXPECT_EQ(answer.error().code, "usage");
        EXPECT_EQ(answer.error().message, c.message);
    }
    // With no process there is nothing to abort, so this succeeds with an empty answer and starts
    // none.
    auto abort = agent_send_body(*world.rt(), world.session()->id, world.agent_id, {{"op", "abort"}});
    ASSERT_TRUE(abort);
    EXPECT_EQ(*abort, json::object());
    // Covers the refused cases as well: they are turned down before a start. A catalogue probe
    // would not show here, as the wrapper answers it before it counts.
    EXPECT_EQ(world.agent.starts(), 0) << "nothing was started";
    auto stranger = agent_send_body(*world.rt(), world.session()->id, "a999999", {{"op", "abort"}});
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error().message, "No such pellora agent in this session.");
}

TEST_F(Chat, OtherOpsStartTheAgentAndGoAsCommands) {
    world.agent.script("ready\nauto show_summary {\"shown\":true}\n");
    auto answer =
        agent_send_body(*world.rt(), world.session()->id, world.agent_id, {{"op", "show_summary"}, {"entryId", "e1"}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, (json{{"shown", true}}));
    auto sent = world.agent.received("cmd", "show_summary");
    ASSERT_EQ(sent.size(), 1u);
    // The id is made up on the way, so it is copied from the line itself. Comparing the whole
    // object also shows that source and busy, which prompts get, are not added to other ops.
    EXPECT_EQ(sent[0], (json{{"t", "cmd"}, {"id", sent[0]["id"]}, {"op", "show_summary"}, {"entryId", "e1"}}));
}

// An attach's answer as the page reads it: written JSON or a plain value.
json attach_answer(const pellora::core::CommandResult<json>& result) {
    // Reads the result's value unchecked, so callers assert that the attach succeeded first.
    const auto* text = pellora::core::written_text(*result);
    return text ? json::parse(text->begin(), text->end()) : *result;
}

TEST_F(Chat, AttachAnswersTheSnapshotHeldUntilAnEventFollowsItThenAsksForAFreshOne) {
    // The event waits behind the show_summary command, so the test decides when the held snapshot
    // becomes outdated, after two attaches have used it.
    world.agent.script(
        "ready\n"
        "snapshot {\"entries\":[{\"id\":\"e1\"}],\"run\":null}\n"
        "auto snapshot {}\n"
        "expect s \"op\":\"show_summary\"\n"
        "ack s {}\n"
        "ev {\"type\":\"usage_changed\"}\n");
    auto attach = [&] { return agent_chat_attach_body(*world.rt(), world.session()->id, world.agent_id); };
    auto first = attach();
    ASSERT_TRUE(first) << first.error().message;
    json answer = attach_answer(first);
    EXPECT_EQ(answer["snapshot"]["entries"], json::parse(R"([{"id":"e1"}])"));
    EXPECT_EQ(answer["status"], "idle");
    EXPECT_EQ(answer["gen"], generation());
    EXPECT_EQ(answer["seq"], 0);
    EXPECT_TRUE(world.agent.received("cmd", "snapshot").empty()) << "a fresh process sends its first snapshot itself";

    auto second = attach();
    ASSERT_TRUE(second) << second.error().message;
    // The whole answer is compared, so generation and seq must be unchanged too.
    EXPECT_EQ(attach_answer(second), answer) << "nothing came after the snapshot held";
    EXPECT_TRUE(world.agent.received("cmd", "snapshot").empty());

    ASSERT_TRUE(agent_send_body(*world.rt(), world.session()->id, world.agent_id, {{"op", "show_summary"}, {"entryId", "e1"}}));
    // The event must have been taken in before the third attach, or the held snapshot would still
    // be a correct answer.
    ASSERT_TRUE(wait_until([&] { return turns("events").size() == 1; }, 10s));
    auto third = attach();
    ASSERT_TRUE(third) << third.error().message;
    answer = attach_answer(third);
    EXPECT_EQ(world.agent.received("cmd", "snapshot").size(), 1u) << "an event came after the snapshot held";
    EXPECT_EQ(answer["seq"], 1) << "the snapshot taken after it";
    auto chat = world.chat();
    std::lock_guard lock(chat->lock);
    // One is the snapshot the process sent by itself, the other the one the third attach asked
    // for. The second attach added none.
    EXPECT_EQ(chat->snapshot_count, 2u);
}

TEST_F(Chat, AListeningAttachLeavesAFreshSnapshotToTheEventThatWentAheadOfIt) {
    world.agent.script("ready\nsnapshot {\"entries\":[{\"id\":\"e1\"}],\"run\":null}\nauto snapshot {}\n");
    auto attach = [&] {
        return agent_chat_attach_body(*world.rt(), world.session()->id, world.agent_id, AttachListening::Yes);
    };
    auto fresh = attach();
    ASSERT_TRUE(fresh) << fresh.error().message;
    // Taken when the answer is given: the event was emitted before it.
    auto sent = turns("snapshot");
    json answer = attach_answer(fresh);
    // The answer only points to the event. The page matches the two by gen and seq, which must
    // therefore be equal below.
    EXPECT_EQ(answer["snapshotInEvent"], true);
    EXPECT_FALSE(answer.contains("snapshot"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["gen"], answer["gen"]);
    EXPECT_EQ(sent[0]["seq"], answer["seq"]);
    EXPECT_EQ(sent[0]["snapshot"]["entries"], json::parse(R"([{"id":"e1"}])"));

    // The snapshot held went out before the call: the answer carries it.
    auto held = attach();
    ASSERT_TRUE(held) << held.error().message;
    answer = attach_answer(held);
    EXPECT_FALSE(answer.contains("snapshotInEvent"));
    EXPECT_EQ(answer["snapshot"]["entries"], json::parse(R"([{"id":"e1"}])"));
    // Still the one event from the first attach: the second put the snapshot in its answer and
    // emitted nothing.
    EXPECT_EQ(turns("snapshot").size(), 1u);
}

TEST_F(Chat, EventLinesBecomeTurnEventsAndStatus) {
    // A snapshot with a run in it sets the agent working and run_end sets it idle. The line
    // between them has a negative seq and no events, and the fatal line has neither code nor
    // message, so the fallbacks for missing fields are used.
    world.agent.script(
        "ready\n"
        "snapshot {\"entries\":[],\"run\":{\"id\":\"r\"}}\n"
        "send {\"t\":\"ev\",\"seq\":-4,\"kind\":\"events\"}\n"
        "ev {\"type\":\"run_end\"}\n"
        "send {\"t\":\"fatal\"}\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(ensure_chat_agent(world.chat()));
    ASSERT_TRUE(wait_until([&] { return turns("events").size() == 2; }, 10s));
    // The fatal line is the script's last, so its error being set shows that the lines before it
    // were handled. The captured output is read after that.
    ASSERT_TRUE(wait_until([&] {
        auto chat = world.chat();
        std::lock_guard lock(chat->lock);
        return chat->last_error.has_value();
    }, 5s));
    std::string errors = ::testing::internal::GetCapturedStderr();
    auto events = turns("events");
    EXPECT_EQ(events[0]["seq"], 0) << "a negative seq counts as 0";
    EXPECT_EQ(events[0]["events"], json::array());
    EXPECT_EQ(events[0]["sessionId"], world.session()->id);
    EXPECT_EQ(events[0]["gen"], generation());
    auto statuses = turns("status");
    std::vector<std::string> words;
    for (const auto& s : statuses) words.push_back(s["status"]);
    // Other statuses may come first, so "working" may stand anywhere, but the last one must be
    // "idle".
    EXPECT_NE(std::find(words.begin(), words.end(), "working"), words.end());
    EXPECT_EQ(words.back(), "idle");
    // With no code the text reads "fatal :" and a default message follows. With code "auth" it
    // would read "fatal auth:".
    EXPECT_NE(errors.find("pellora-agent[" + std::to_string(generation()) + "] fatal : The pellora agent failed."),
              std::string::npos);
}

TEST_F(Chat, ARestartWaitsUntilTheTurnEnds) {
    // The turn stays open until the test sends "finish". The run_end after the acknowledgement
    // then lets the postponed restart happen.
    world.agent.script(
        "ready\n"
        "ev {\"type\":\"run_start\",\"inputs\":[\"u:1\"]}\n"
        "expect go \"op\":\"finish\"\n"
        "ack go\n"
        "ev {\"type\":\"run_end\"}\n",
        1);
    world.agent.script("ready\n", 2);
    auto chat = world.chat();
    ASSERT_TRUE(ensure_chat_agent(chat));
    ASSERT_TRUE(state_is("working"));
    const std::uint64_t before = generation();
    AgentModelSettings more;
    {
        std::lock_guard lock(chat->lock);
        more = chat->settings;
    }
    // A changed provider list needs a new process, unlike the changed key in the next test, which
    // a command can announce.
    more.providers.push_back({{"id", "pq-x"}, {"name", "Extra"}, {"api", "openai-completions"}, {"baseUrl", ""}, {"models", json::array()}});
    ASSERT_TRUE(update_chat_agent_settings(chat, more));
    EXPECT_EQ(generation(), before) << "not while a turn runs";
    ASSERT_TRUE(bridge()->request("finish", json::object()));
    // The new process logs its init line as it reads it, which may come after its "ready".
    ASSERT_TRUE(wait_until([&] {
        return generation() != before && world.state() == "idle" && world.agent.received("init").size() == 2;
    }, 10s));
    // Both starts write to the same log, so this counts them together: one process was told to
    // leave, once.
    EXPECT_EQ(world.agent.received("cmd", "shutdown").size(), 1u);
}

TEST_F(Chat, ChangingOnlyTheKeyTellsTheAgentCredentialsChanged) {
    // set_model is answered too, so one sent by mistake would show in the log and fail the check
    // below, not leave the update waiting.
    world.agent.script("ready\nauto credentials_changed\nauto set_model\n");
    auto chat = world.chat();
    ASSERT_TRUE(ensure_chat_agent(chat));
    ASSERT_TRUE(state_is("idle"));
    AgentModelSettings next;
    {
        std::lock_guard lock(chat->lock);
        next = chat->settings;
    }
    // The stamp stands for the key's version. Providers and models stay the same, so neither a
    // restart nor a set_model is called for.
    next.credential_stamps["openai"] += 1;
    ASSERT_TRUE(update_chat_agent_settings(chat, next));
    EXPECT_EQ(world.agent.received("cmd", "credentials_changed").size(), 1u);
    EXPECT_TRUE(world.agent.received("cmd", "set_model").empty());
}

TEST_F(Chat, SecretsTheAgentWasHandedAreHiddenInItsErrorOutputFatalLinesAndTurnFailures) {
    // A key of 8 characters is hidden; one of 5 is too short to tell from ordinary words.
    auto& store = *world.rt()->providers->store;
    ASSERT_TRUE(store.set("acct-long", "sk-12345"));
    ASSERT_TRUE(store.set("acct-short", "ab123"));
    // The agent waits for "go" before it asks for keys, so the credentials can be put in place
    // after the start. It acknowledges "go" last, after the error output, the failed entry and the
    // fatal line.
    world.agent.script(
        "ready\n"
        "expect go \"op\":\"go\"\n"
        "req r1 cred.read {\"providerId\":\"long\"}\n"
        "req r2 cred.read {\"providerId\":\"short\"}\n"
        "expect a1 \"id\":\"r1\"\n"
        "expect a2 \"id\":\"r2\"\n"
        "stderr using sk-12345 and ab123\n"
        "ev {\"type\":\"message_end\",\"entry\":{\"id\":\"e1\",\"kind\":\"pi.assistant\",\"model\":[{\"role\":\"assistant\","
        "\"stopReason\":\"error\",\"errorMessage\":\"refused sk-12345 and ab123\",\"provider\":\"long\"}]}}\n"
        "send {\"t\":\"fatal\",\"code\":\"auth\",\"message\":\"gave up on sk-12345 and ab123\"}\n"
        "ack go\n");
    ::testing::internal::CaptureStderr();
    auto chat = world.chat();
    ASSERT_TRUE(ensure_chat_agent(chat));
    {
        std::lock_guard lock(chat->lock);
        // Leads from the provider id in a cred.read to the key: "long" names the account
        // acct-long, which holds sk-12345 in the store.
        chat->settings.credentials = {{"long", {CredentialRef::Kind::ApiKey, 0, "acct-long"}},
                                      {"short", {CredentialRef::Kind::ApiKey, 0, "acct-short"}}};
    }
    ASSERT_TRUE(bridge()->request("go", json::object()));
    // Read while the process is up, because the output lines checked below carry its number.
    const std::uint64_t gen = generation();
    stop_chat_agent(*chat);
    std::this_thread::sleep_for(200ms);  // the error-output echo ends just after the process
    std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(errors.find(fmt::format("pellora-agent[{}]: using [redacted] and ab123\n", gen)), std::string::npos) << errors;
    EXPECT_NE(errors.find(fmt::format("pellora-agent[{}] fatal auth: gave up on [redacted] and ab123\n", gen)),
              std::string::npos) << errors;
    // Searches the whole output, so the key may not slip through in a line the two checks above do
    // not name.
    EXPECT_EQ(errors.find("sk-12345"), std::string::npos) << errors;
    {
        std::lock_guard lock(chat->lock);
        EXPECT_EQ(chat->last_error, "gave up on [redacted] and ab123");
    }
    auto events = turns("events");
    ASSERT_EQ(events.size(), 1u);
    const json& entry = events[0]["events"][0]["entry"];
    EXPECT_EQ(entry["model"][0]["errorMessage"], "refused [redacted] and ab123");
    // The script sends no failure field. It is built from the provider and the error message, so
    // the key must be hidden in this second copy as well.
    EXPECT_EQ(entry["failure"]["message"], "long: refused [redacted] and ab123");
}

}  // namespace
