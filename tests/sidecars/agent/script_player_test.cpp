// The scripted mode that tests of the shell play: a table of scripts, each
// run against the real program, with the lines it writes and logs.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/fixtures/agent_host.hpp"

namespace pellora::agent::testing {
namespace {

struct ScriptCase {
    std::string name;
    std::string script;
    std::vector<json> sent;              // lines the test writes after "init"
    std::vector<std::string> expected;   // lines the program writes, in order
    int exit_code;                       // -1: still running at the end
};

TEST(ScriptPlayer, PlaysWhatTheScriptSays) {
    const ScriptCase cases[] = {
        {"answers out of order and echoes ids",
         "ready\nexpect a \"op\":\"first\"\nexpect b \"op\":\"second\"\nack b {\"n\":2}\nack a\nev {\"type\":\"echo\",\"ids\":[\"{{a.id}}\",\"{{b.id}}\"]}\nexit 0\n",
         {{{"t", "cmd"}, {"id", "c-1"}, {"op", "first"}}, {{"t", "cmd"}, {"id", "c-2"}, {"op", "second"}}},
         {R"({"t":"ready"})", R"({"id":"c-2","ok":true,"result":{"n":2},"t":"ack"})", R"({"id":"c-1","ok":true,"result":null,"t":"ack"})",
          R"({"events":[{"ids":["c-1","c-2"],"type":"echo"}],"kind":"events","seq":1,"t":"ev"})"},
         0},
        {"verbatim lines, snapshot numbering and requests",
         "expect i init\nsend garbage\nsend\nsend [1]\nsnapshot\nev []\nseq 5\nsnapshot {\"entries\":[1]}\nreq r-1 policy.wait {\"callId\":\"k\"}\nnack r0 x\n",
         {},
         {"garbage", "", "[1]", R"({"kind":"snapshot","seq":0,"t":"ev","snapshot":{"entries":[],"run":null}})",
          R"({"events":[],"kind":"events","seq":1,"t":"ev"})", R"({"kind":"snapshot","seq":5,"t":"ev","snapshot":{"entries":[1]}})",
          R"({"callId":"k","id":"r-1","op":"policy.wait","t":"req"})"},
         2},
        {"shutdown ends it unless ignored", "ready\n", {{{"t", "cmd"}, {"id", "c-1"}, {"op", "shutdown"}}}, {R"({"t":"ready"})"}, 0},
        {"an ignored shutdown", "ignore-shutdown\nready\n", {{{"t", "cmd"}, {"id", "c-1"}, {"op", "shutdown"}}}, {R"({"t":"ready"})"}, -1},
        {"auto answers", "auto snapshot {}\nsnapshot\n", {{{"t", "cmd"}, {"id", "c-7"}, {"op", "snapshot"}}},
         {R"({"kind":"snapshot","seq":0,"t":"ev","snapshot":{"entries":[],"run":null}})", R"({"id":"c-7","ok":true,"result":{},"t":"ack"})",
          R"({"kind":"snapshot","seq":0,"t":"ev","snapshot":{"entries":[],"run":null}})"},
         -1},
        {"a crash", "ready\nexpect i init\ncrash\n", {}, {R"({"t":"ready"})"}, 128 + SIGKILL},
    };
    char pattern[] = "/tmp/pellora-script-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::filesystem::path folder = pattern;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::path script = folder / "script.txt", log = folder / "received.log";
        std::filesystem::remove(log);
        std::ofstream(script) << row.script;
        AgentHost agent({{"t", "init"}, {"v", 1}}, [](const json&) { return std::nullopt; },
                        {"PELLORA_AGENT_SCRIPT=" + script.string(), "PELLORA_AGENT_LOG=" + log.string()});
        // The test sends once the program wrote its first line (its ready, as
        // a host would), so that the script's own lines and its answers to
        // what the test sends come in one order.
        if (!row.sent.empty() && !row.expected.empty()) agent.wait_raw_lines(1, 5s);
        for (const auto& line : row.sent) agent.send(line);
        agent.wait_raw_lines(row.expected.size(), 5s);
        int code = agent.wait_exit(row.exit_code == -1 ? 500ms : 5s);
        EXPECT_EQ(code, row.exit_code);
        // The program's raw output, including what isn't JSON.
        std::vector<std::string> raw;
        for (const auto& line : agent.raw_lines()) raw.push_back(line);
        EXPECT_EQ(raw, row.expected);
        // The host's answers to the program's requests may be logged or not,
        // as the program's end falls against them: only what the test sent counts.
        std::ifstream in(log);
        std::vector<std::string> logged;
        for (std::string line; std::getline(in, line);) {
            json parsed = json::parse(line, nullptr, false);
            if (!parsed.is_object() || parsed.value("t", "") != "res") logged.push_back(line);
        }
        ASSERT_GE(logged.size(), 1u);
        EXPECT_EQ(logged.front(), R"({"t":"init","v":1})");
        EXPECT_EQ(logged.size(), row.sent.size() + 1);
    }
    std::filesystem::remove_all(folder);
}

TEST(ScriptPlayer, WritesErrorOutputThatIsNotUtf8AndBigLines) {
    char pattern[] = "/tmp/pellora-script-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::filesystem::path folder = pattern, script = folder / "script.txt";
    std::ofstream(script) << "stderr-hex 66 ff 6f\nstderr plain\nsend {\"t\":\"ev\",\"pad\":\"{{pad:1048576}}\"}\nexit 3\n";
    AgentHost agent({{"t", "init"}}, [](const json&) { return std::nullopt; }, {"PELLORA_AGENT_SCRIPT=" + script.string()});
    EXPECT_EQ(agent.wait_exit(5s), 3);
    auto big = agent.wait_line([](const json& l) { return l.contains("pad"); }, 5s);
    ASSERT_TRUE(big);
    EXPECT_EQ((*big)["pad"].get<std::string>().size(), 1u << 20);
    EXPECT_EQ(agent.stderr_text(), std::string("f\xffo\nplain\n"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pellora::agent::testing
