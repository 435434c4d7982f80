/*
 * Follows what happens to the arguments of a later start: they are handed to the running instance,
 * and the links among them become events. The instance tests claim a folder and read the role
 * through the last parameter; a primary then listens on what the claim returned. The link test
 * claims nothing and passes start arguments straight to the plug-in, with a recording sink to show
 * what it emits.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

#include "platform/plugins/deep_link_plugin.hpp"
#include "platform/plugins/single_instance.hpp"
#include "plugin_test_support.hpp"

using namespace pellora::platform;
using namespace pellora::testing;
namespace fs = std::filesystem;

namespace {

// Has no lock, so the events may be read only when no other thread can be emitting.
struct RecordingSink : EventSink {
    void emit(std::string_view event, const nlohmann::json& payload) override {
        events.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

}  // namespace

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
    TempDir dir;
    fs::path folder = dir.path / "run";
    SingleInstance::Role role{};
    auto first = SingleInstance::claim(folder, {{}, "/"}, role);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(role, SingleInstance::Role::primary);
    // The mask leaves the nine access bits, which must be exactly 0700: claim made the folder, and
    // only its owner may enter it.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // Setting a promise twice throws, so this listener allows one start. The listener refers to
    // the promise, so the stop at the end must come while it still exists.
    std::promise<SecondStart> received;
    (*first)->listen([&](SecondStart start) { received.set_value(std::move(start)); });

    // The second start runs in a child process, as it would for real.
    pid_t child = fork();
    if (child == 0) {
        SingleInstance::Role second_role{};
        auto second = SingleInstance::claim(folder, {{"pellora://auth/callback?x=1", "--flag"}, "/home/someone"},
                                            second_role);
        // A start that handed over succeeds but holds a null instance. The exit code carries the
        // verdict because the parent can't see a failed check in the child, and _exit skips the
        // rest of the test run copied by fork.
        _exit(second && !*second && second_role == SingleInstance::Role::handed_over ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    SecondStart start = future.get();
    EXPECT_EQ(start.args, (std::vector<std::string>{"pellora://auth/callback?x=1", "--flag"}));
    EXPECT_EQ(start.cwd, "/home/someone");
    (*first)->stop();
}

TEST(SingleInstance, AStaleSocketDoesNotBlockTheNextStart) {
    TempDir dir;
    fs::path folder = dir.path / "run";
    SingleInstance::Role role{};
    {
        auto first = SingleInstance::claim(folder, {}, role);
        ASSERT_TRUE(first);
    }
    // An ordinary file now holds the socket's name, so the claim must clear the path and not just
    // reconnect to it.
    write_file(folder / "instance.sock", "left over");
    auto again = SingleInstance::claim(folder, {}, role);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(role, SingleInstance::Role::primary);
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
    TempDir dir;
    fs::path folder = dir.path / "shared";
    fs::create_directory(folder);
    // Set explicitly because the umask can narrow the mode that create_directory gives.
    chmod(folder.c_str(), 0755);
    SingleInstance::Role role{};
    EXPECT_FALSE(SingleInstance::claim(folder, {}, role));
}

TEST(DeepLinkPlugin, StartLinksAnswerGetCurrentAndLaterLinksBecomeEvents) {
    auto sink = std::make_shared<RecordingSink>();
    DeepLinkPlugin none({"--automation"}, sink);
    EXPECT_TRUE(expect_value(call_plugin(none, "get_current")).is_null());

    // The scheme matches in either case, links keep their spelling and order, and other arguments
    // are dropped.
    DeepLinkPlugin links({"--automation", "pellora://auth/reset-password?token=abc", "PELLORA://auth/callback"}, sink);
    EXPECT_EQ(expect_value(call_plugin(links, "get_current")),
              nlohmann::ordered_json::parse(R"(["pellora://auth/reset-password?token=abc","PELLORA://auth/callback"])"));

    EXPECT_FALSE(links.handle_second_start({"--automation", "https://example.com"}));
    EXPECT_TRUE(sink->events.empty());
    EXPECT_TRUE(links.handle_second_start({"pellora://auth/callback?x=1"}));
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].first, "deep-link://new-url");
    EXPECT_EQ(sink->events[0].second, nlohmann::json::parse(R"(["pellora://auth/callback?x=1"])"));
}
