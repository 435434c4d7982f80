/*
 * Asks a scripted image provider for three jobs and checks which of them lead to a notice typed
 * into the asking agent's terminal. Two are started for a running fake agent and one for a plain
 * terminal entry; one of the agent's two is looked up by status before its notice would go out.
 * Because the fake agent echoes its input, the kept terminal output is the evidence for both the
 * notice that must appear and those that must not.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "images/images_fixture.hpp"
#include "sessions/images/image_jobs.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "sessions/terminals/agent_typing.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using namespace pellora::sessions;
using namespace pellora::testing;

namespace {

TEST(ImageNotices, TheAskingAgentIsToldUnlessItLookedOrIsAPlainShell) {
    TerminalWorld world;
    // The agent reads lines on a terminal that echoes, so a notice shows
    // on screen, is entered and comes back as "got:" and the line.
    ::setenv("FAKE_AGENT_MODE", "echo", 1);
    ::setenv("FAKE_AGENT_PASTE", "1", 1);
    ScriptedServer provider({image_answer(png_bytes)});
    world.rt->providers = image_registry(world.data, provider.url());

    auto started = agent_start_body(*world.rt, world.session->id, *decode_start_agent(json{{"kind", "codex"}}));
    ASSERT_TRUE(started) << started.error().message;
    const std::string agent = (*started)["id"];
    ASSERT_TRUE(wait_until(
        [&] {
            auto live = lookup_running_agent(*world.session, agent);
            return live && (*live)->bracketed_paste.load();
        },
        5s));
    {
        // Only the record gains this entry; no process is started for it. Its kind is what leaves
        // the job below with notify off.
        std::lock_guard lock(world.session->meta_lock);
        world.session->meta.agents.push_back({.id = "shell", .kind = "terminal", .name = "Shell"});
    }

    auto start = [&](std::string_view by, const char* name) {
        ToolResult result = generate_images_action(world.session, by, {{"prompt", "p"}, {"name", name}});
        EXPECT_EQ(result.status, 200) << result.body.dump();
        return result.body["data"]["view"]["id"].get<std::string>();
    };
    ViewMeta told = ended_view(*world.session, start(agent, "told"));
    ViewMeta fetched = ended_view(*world.session, start(agent, "fetched"));
    ViewMeta shell = ended_view(*world.session, start("shell", "quiet"));
    EXPECT_TRUE(told.job->notify);
    EXPECT_FALSE(shell.job->notify);
    // Looking at the outcome within a few seconds of the end is telling enough.
    EXPECT_EQ(image_status_action(*world.session, {{"view", "fetched"}}).status, 200);

    auto agent_output = [&] { return output_snapshot(**lookup_running_agent(*world.session, agent)).kept; };
    ASSERT_TRUE(wait_until([&] { return agent_output().find("got:") != std::string::npos; }, 30s)) << agent_output();
    // Leaves time for a further notice to arrive. Without the pause, the checks below that find no
    // "fetched" or "quiet" could pass merely by reading too early.
    std::this_thread::sleep_for(1s);
    const std::string output = agent_output();
    // The codes around the text are the bracketed paste markers, so the notice came in as one
    // paste.
    EXPECT_NE(output.find("got:\x1b[200~[pellora] Your image job “Images” (view told, job " + told.job->id +
                          ") finished: made 1 image (work/images/told-1.png). They are in the panel. Carry on with what "
                          "you were doing.\x1b[201~"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("view fetched"), std::string::npos) << output;
    EXPECT_EQ(output.find("view quiet"), std::string::npos) << output;
    EXPECT_EQ(fetched.job->state, "done");

    std::lock_guard lock(world.session->live_agents_lock);
    for (auto& [id, live] : world.session->live_agents) live->stop.store(true);
}

}  // namespace
