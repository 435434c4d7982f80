// Which thread answers a command: bodies that only touch memory before the
// dispatch returns, on the thread that received the call; the others on the
// blocking pool.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/router/dispatch.hpp"
#include "app/startup/managed_state.hpp"
#include "sessions/session_runtime.hpp"

using namespace pellora::app;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct Answered {
    bool on_calling_thread = false;  // and so before the dispatch returned
    std::future<std::pair<bool, json>> outcome;
};

Answered dispatch_here(IpcDispatcher& dispatcher, std::string name, json args) {
    auto outcome = std::make_shared<std::promise<std::pair<bool, json>>>();
    Answered answered{false, outcome->get_future()};
    // Written on this thread only, so a later answer from another one can't race it.
    auto here = std::make_shared<bool>(false);
    const auto caller = std::this_thread::get_id();
    dispatcher.dispatch(Call{std::move(name), std::make_shared<const json>(std::move(args)), Payload::Json,
                             [=](bool ok, std::string text) {
                                 if (std::this_thread::get_id() == caller) *here = true;
                                 outcome->set_value({ok, json::parse(text)});
                             }},
                        Caller{"main", true});
    answered.on_calling_thread = *here;
    return answered;
}

TEST(CommandPaths, MemoryOnlyBodiesAnswerOnTheCallingThreadAndTheOthersOnThePool) {
    IpcDispatcher dispatcher(std::make_shared<ManagedState>());
    for (const char* name : {"diag_echo", "diag_echo_pooled"}) {
        const bool inline_body = std::string_view(name) == "diag_echo";
        Answered answered = dispatch_here(dispatcher, name, {{"text", "hi"}});
        ASSERT_EQ(answered.outcome.wait_for(10s), std::future_status::ready) << name;
        EXPECT_EQ(answered.outcome.get(), std::make_pair(true, json{{"text", "hi"}})) << name;
        EXPECT_EQ(answered.on_calling_thread, inline_body) << name;
    }
}

// A writer holds the record's lock across its save (and the save's fsync);
// session_get answers at once from the record that save published.
TEST(CommandPaths, SessionGetAnswersFromThePublishedRecordWhileASaveHoldsTheLock) {
    char pattern[] = "/tmp/pellora-command-paths-XXXXXX";
    fs::path data = ::mkdtemp(pattern);
    const std::string id = "s0123456789ab";
    fs::path folder = data / "sessions" / id;
    fs::create_directories(folder / ".pellora");
    auto rt = pellora::sessions::SessionRuntime::create({data, nullptr, std::nullopt, std::nullopt});
    pellora::sessions::SessionMeta meta;
    meta.id = id;
    meta.name = "Before";
    auto session = std::make_shared<pellora::sessions::OpenSession>(
        id, fs::canonical(folder), rt, nullptr, meta, pellora::sessions::ProjectInfo{"p1"},
        std::vector<std::string>{}, std::map<std::string, int>{});
    {
        std::lock_guard lock(rt->open_sessions_lock);
        rt->open_sessions[id] = session;
    }
    auto state = std::make_shared<ManagedState>();
    state->manage_rt(rt);
    IpcDispatcher dispatcher(state);

    std::mutex m;
    std::condition_variable changed;
    bool saved = false, release = false;
    std::atomic<bool> released{false};
    std::thread writer([&] {
        std::lock_guard record(session->meta_lock);
        session->meta.name = "After";
        pellora::sessions::save_session_meta(*session, session->meta);
        std::unique_lock lock(m);
        saved = true;
        changed.notify_all();
        // Still inside the save as far as readers can tell; gives up after a
        // while so that a reader that waits for the lock shows as late, not hung.
        changed.wait_for(lock, 5s, [&] { return release; });
        released = true;
    });
    {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return saved; });
    }

    Answered answered = dispatch_here(dispatcher, "session_get", {{"sessionId", id}});
    EXPECT_TRUE(answered.on_calling_thread);
    EXPECT_FALSE(released.load()) << "session_get waited for the writer's lock";
    {
        std::lock_guard lock(m);
        release = true;
    }
    changed.notify_all();
    writer.join();

    ASSERT_EQ(answered.outcome.wait_for(10s), std::future_status::ready);
    auto [ok, snapshot] = answered.outcome.get();
    ASSERT_TRUE(ok) << snapshot;
    EXPECT_EQ(snapshot["id"], id);
    EXPECT_EQ(snapshot["name"], "After");
    fs::remove_all(data);
}

}  // namespace
