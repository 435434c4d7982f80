// A helper that waits on the person: its card reaches the chat and its
// answer lets it go on; Stop then ends the helper and the command it left
// running, with every process the command started.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "agent/fixtures/host_fixture.hpp"

namespace pellora::agent::testing {
namespace {

// The processes whose command line holds `text` (the command runs in a
// PID namespace of its own where the machine offers one, so the pids it
// could write down are its own, not this process's).
std::vector<pid_t> with_command_line(const std::string& text) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line;
        try {
            std::ifstream in(entry.path() / "cmdline");
            line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;  // it ended while being read
        }
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// Running: it exists and isn't a zombie waiting to be reaped.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST_F(HostTest, AHelpersCardReachesTheChatAndStopEndsTheHelperAndItsCommandsWholeFamily) {
    const std::string api = "openai-completions";
    std::mutex answered_lock;
    std::condition_variable answered_changed;
    bool answered = false;
    m_shell.answer_first = [&](const json& request) -> std::optional<json> {
        std::string op = request.value("op", "");
        if (op == "policy.decide" && request.value("trigger", "") == "child")
            return json{{"decision", "ask"},
                        {"approval", {{"kind", "command"}, {"title", "Run sh?"}, {"helper", request.value("profile", "")}}}};
        if (op == "policy.wait") {
            // The person answers the card when the test says so.
            std::unique_lock guard(answered_lock);
            answered_changed.wait(guard, [&] { return answered; });
            return json{{"answer", "allow"}, {"decision", "allow"}};
        }
        return std::nullopt;
    };
    const std::string command = "sleep 600.417 & wait";
    queue_turns({{{"toolCalls", {{{"id", "t1"}, {"name", "task"}, {"arguments", {{"prompt", "Run the long job."}, {"profile", "maker"}}}}}}},
                 {{"toolCalls", {{{"id", "h1"}, {"name", "bash"}, {"arguments", {{"command", command}}}}}}},
                 {{"text", "A helper runs the job."}},
                 // The helper's answer after its command went on in the background never ends.
                 {{"text", "Still going"}, {"stallAfterEvents", 1}, {"stallMs", 60000}}});
    auto agent = start_agent(host_init(m_session, api, base_url(api), "clean", 1000));
    ASSERT_TRUE(agent->turn("Have a helper run the long job.")) << agent->stderr_text();

    // The helper's card is in the chat, marked as the helper's, while it waits.
    json asked;
    for (const auto& entry : agent->entries())
        if (entry.value("kind", "") == "pellora.event" && entry["data"].value("type", "") == "approval_asked") asked = entry["data"];
    EXPECT_EQ(asked.value("callId", ""), "h1");
    EXPECT_EQ(asked.value("helper", ""), "maker");
    EXPECT_EQ(asked.value("title", ""), "Run sh?");

    std::size_t from = agent->lines().size();
    {
        std::lock_guard guard(answered_lock);
        answered = true;
    }
    answered_changed.notify_all();
    auto answer = agent->wait_event("entry_appended", 15s, from);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["entry"]["data"].value("type", ""), "approval_answered");
    EXPECT_EQ((*answer)["entry"]["data"].value("callId", ""), "h1");

    // The command runs (its shell and the job it started), and the helper
    // waits on its model again.
    std::vector<pid_t> family;
    ASSERT_TRUE(eventually([&] {
        family = with_command_line("600.417");
        return family.size() == 2 && chat_requests().size() == 4;
    })) << agent->stderr_text();
    for (pid_t pid : family) ASSERT_TRUE(running(pid));

    from = agent->lines().size();
    auto stopped = agent->wait_ack(agent->command("abort"));
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->value("ok", false));
    EXPECT_TRUE(eventually([&] { return std::none_of(family.begin(), family.end(), running); }))
        << "the command's family still runs";
    auto finished = agent->wait_line(
        [](const json& line) {
            for (const auto& event : line.value("events", json::array()))
                if (event.contains("entry") && event["entry"].value("kind", "") == "pellora.event" &&
                    event["entry"]["data"].value("type", "") == "job_finished" && event["entry"]["data"].contains("helper"))
                    return true;
            return false;
        },
        15s, from);
    ASSERT_TRUE(finished) << agent->stderr_text();

    // What was stopped starts no work of its own: the next turn is the
    // person's, and no report of a stopped job came in as a message.
    queue_turns({{{"text", "Stopped as asked."}}});
    ASSERT_TRUE(agent->turn("Thanks.")) << agent->stderr_text();
    for (const auto& entry : agent->entries()) {
        if (entry.value("kind", "") == "pellora.event" && entry["data"].value("type", "") == "job_finished") {
            EXPECT_TRUE(entry["data"].value("stopped", false)) << entry.dump();
        }
        EXPECT_FALSE(entry.value("kind", "") == "pellora.input" && entry["data"].value("source", "") == "job") << entry.dump();
    }
    EXPECT_EQ(chat_requests().size(), 5u);
}

}  // namespace
}  // namespace pellora::agent::testing
