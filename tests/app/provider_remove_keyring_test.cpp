// Removing a provider through the router while its image jobs run in two
// open sessions: every job is told to stop and ends cancelled.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/router/dispatch.hpp"
#include "app/startup/managed_state.hpp"
#include "dispatch_call.hpp"
#include "images/images_fixture.hpp"
#include "sessions/images/image_jobs.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using namespace pellora::testing;
namespace sessions = pellora::sessions;

namespace {

// The id of the images view a started job made.
std::string started_job(const std::shared_ptr<sessions::OpenSession>& session) {
    auto started = sessions::generate_images_action(session, "a1", {{"prompt", "a cover"}, {"count", 2}, {"name", "cover"}});
    EXPECT_EQ(started.body["ok"], true) << started.body.dump();
    return started.body["data"]["view"]["id"].get<std::string>();
}

TEST(ProviderRemoval, CancelsThatProvidersRunningImageJobsInEveryOpenSession) {
    ToolsWorld world;
    // The provider holds every answer back far longer than the test waits.
    ScriptedServer provider({image_answer(png_bytes, 30s)});
    auto registry = image_registry(world.data, provider.url());
    world.rt->providers = registry;
    auto second = open_panel_session(*world.rt, world.data, "s0123456789cd", "Second work");
    ASSERT_TRUE(second);
    // Closed at the end, also when an assertion ends the test early.
    std::shared_ptr<void> closing(nullptr, [&](void*) { sessions::close_session(*world.rt, second->id); });

    const std::string first_view = started_job(world.session);
    const std::string second_view = started_job(second);
    ASSERT_TRUE(wait_until([&] { return provider.requests().size() == 2; }, 5s));

    auto state = std::make_shared<pellora::app::ManagedState>();
    state->manage_rt(world.rt);
    pellora::app::IpcDispatcher dispatcher(state);
    auto removed = call(dispatcher, "providers_remove", {{"id", "p-openai"}});
    ASSERT_TRUE(removed.ok) << removed.value;
    EXPECT_EQ(removed.value["cancelled"], 2);
    EXPECT_EQ(removed.value["cleared"], json::array({"image"}));

    for (auto [session, view_id] : {std::pair{world.session, first_view}, std::pair{second, second_view}}) {
        sessions::ViewMeta ended = ended_view(*session, view_id, 5s);
        ASSERT_TRUE(ended.job);
        EXPECT_EQ(ended.job->state, "cancelled") << session->id;
        EXPECT_FALSE(ended.job->failure) << session->id;
    }
    auto key = registry->store->get("p-openai");
    ASSERT_TRUE(key) << key.error();
    EXPECT_FALSE(*key);
}

}  // namespace
