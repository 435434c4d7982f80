// The video studio against the reelcraft stand-in: starting, running, every
// way a start fails, a preview that ends by itself, and stops that leave no
// process behind.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/process_tree.hpp"
#include "sessions/session_close.hpp"
#include "sessions/studio/studio.hpp"
#include "sessions/studio/studio_threads.hpp"
#include "leftovers.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::sessions::studio {
namespace {

using namespace std::chrono_literals;
using pellora::testing::read_file;
using pellora::testing::TerminalWorld;
using pellora::testing::wait_until;
namespace fs = std::filesystem;

// The pids a pgrep selection names (-g group, -P parent).
std::vector<pid_t> pgrep(const char* option, pid_t pid) {
    // An empty answer means that nothing matched or that pgrep could not be started.
    std::vector<pid_t> out;
    // For pid 412 and "-g" this runs "pgrep -g 412", which prints one pid per line for the loop
    // below to read.
    std::string command = std::string("pgrep ") + option + " " + std::to_string(pid);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    int found = 0;
    while (std::fscanf(pipe, "%d", &found) == 1) out.push_back(found);
    ::pclose(pipe);
    return out;
}

bool alive(pid_t pid) { return !still_running({pid}).empty(); }

// A session with a video project and the stand-in installed as reelcraft.
struct StudioWorld : TerminalWorld {
    // The environment belongs to the whole test program, so a variant or log path set by an
    // earlier test is cleared here before anything starts.
    StudioWorld() {
        fs::create_symlink(fs::path(PELLORA_SOURCE_DIR) / "testing" / "bin" / "reelcraft", fake_bin / "reelcraft");
        pellora::testing::write_file(session->folder / "work" / "video" / "index.html", "<h1>video</h1>");
        ::unsetenv("REELCRAFT_STANDIN");
        ::unsetenv("REELCRAFT_STANDIN_LOG");
        // The preview runs as a run does, under the build's init: this test
        // program has none beside it.
        ::setenv("PELLORA_RUN_INIT", PELLORA_BINARY_DIR "/src/pellora-init", 1);
    }
    // Runs before the base class is torn down, so a preview that a test leaves running is stopped
    // while its session and the init setting still exist.
    ~StudioWorld() {
        stop_session_studio(*session);
        ::unsetenv("PELLORA_RUN_INIT");
    }

    // A refused open is recorded as a failure and answers a null value, so the caller's comparison
    // fails without reading a missing answer.
    nlohmann::json open() {
        auto answer = studio_open_body(*rt, session->id);
        EXPECT_TRUE(answer) << answer.error().message;
        return answer ? *answer : nlohmann::json();
    }
    nlohmann::json status() { return *studio_status_body(*rt, session->id); }
    // Waits for the preview to leave "starting"; answers its status.
    nlohmann::json settled(std::chrono::milliseconds limit = 10s) {
        // The result of the wait is dropped: when the limit passes, the caller gets a status that
        // still says "starting" and fails on its own check.
        wait_until([&] { return status()["state"] != "starting"; }, limit);
        return status();
    }
    pid_t pid() {
        // The studio is replaced and cleared under this lock. The answer is -1 while the session
        // has none.
        std::lock_guard lock(session->studio_lock);
        return session->studio ? session->studio->pid : -1;
    }
    fs::path record() const { return studio_record_path(session->folder); }
    // Gives the history since the world was built, not just the news since the last call, so
    // expected lists grow through a test.
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const auto& event : events_named("session://studio")) out.push_back(event["state"].get<std::string>());
        return out;
    }
};

TEST(Studio, StartsTheToolAndStopsItsWholeFamily) {
    StudioWorld world;
    fs::path log = world.dir.path() / "reelcraft.json";
    ::setenv("REELCRAFT_STANDIN_LOG", log.c_str(), 1);
    ::setenv("REELCRAFT_DESKTOP_PROJECT", "/elsewhere", 1);
    ::unsetenv("DO_NOT_TRACK");

    EXPECT_EQ(world.open(), nlohmann::json({{"state", "starting"}}));
    // The pid is already there when open answers, before the preview is ready, so the second open
    // can be checked against it.
    const pid_t pid = world.pid();
    // A second open while starting answers its state and starts nothing.
    EXPECT_EQ(world.open(), nlohmann::json({{"state", "starting"}}));
    EXPECT_EQ(world.pid(), pid);
    // The record is on disk as soon as open has answered, in compact form: pid 4242 gives
    // {"pid":4242}.
    EXPECT_EQ(read_file(world.record()), "{\"pid\":" + std::to_string(pid) + "}");

    auto running = world.settled();
    ASSERT_EQ(running["state"], "running") << running.dump();
    EXPECT_TRUE(running["url"].get<std::string>().starts_with("http://127.0.0.1:"));
    EXPECT_EQ(running["installed"], true);
    EXPECT_EQ(running["project"], true);
    // Exactly two events, so the second open announced nothing.
    EXPECT_EQ(world.states(), (std::vector<std::string>{"starting", "running"}));
    EXPECT_EQ(world.events_named("session://studio")[1]["sessionId"], world.session->id);

    auto seen = nlohmann::json::parse(read_file(log));
    const std::string video = (world.session->folder / "work" / "video").string();
    // Index 7 is the port's own place in the list, so whatever port was chosen matches, while the
    // other arguments and their order stay fixed.
    EXPECT_EQ(seen["args"], nlohmann::json({"preview", video, "--foreground", "--no-open", "--json", "--force-new",
                                            "--port", seen["args"][7]}));
    EXPECT_EQ(seen["cwd"], world.session->folder.string());
    EXPECT_EQ(seen["env"]["PATH"], world.fake_bin.string() + ":/usr/bin:/bin");
    // The variable was unset in this program before the open, so the value comes from the studio;
    // the project variable, which was set, must not reach the tool.
    EXPECT_EQ(seen["env"]["DO_NOT_TRACK"], "1");
    EXPECT_FALSE(seen["env"].contains("REELCRAFT_DESKTOP_PROJECT"));
    ::unsetenv("REELCRAFT_DESKTOP_PROJECT");

    // The tool leads a process group of its own, which is why the searches with -g below can use
    // its pid.
    EXPECT_EQ(::getpgid(pid), pid);
    ASSERT_TRUE(wait_until([&] { return pgrep("-g", pid).size() >= 2 && pgrep("-P", pid).size() >= 2; }, 30s));
    // Listed before the close, because children of an ended parent get a new one and could no
    // longer be found through its pid.
    std::vector<pid_t> family = pgrep("-P", pid);
    family.push_back(pid);

    // The pids are checked straight after this call with no wait, so close may answer only once
    // the processes have ended.
    EXPECT_EQ(*studio_close_body(*world.rt, world.session->id), nlohmann::json({{"state", "off"}}));
    for (pid_t p : family) EXPECT_FALSE(alive(p)) << p;
    // Ended processes may linger as zombies until their parent reaps them.
    EXPECT_TRUE(wait_until([&] { return pgrep("-g", pid).empty(); }, 30s));
    EXPECT_FALSE(fs::exists(world.record()));
    EXPECT_EQ(world.states(), (std::vector<std::string>{"starting", "running", "closed"}));
    EXPECT_EQ(world.status()["state"], "off");
    // Closing again finds nothing and announces nothing.
    EXPECT_EQ(*studio_close_body(*world.rt, world.session->id), nlohmann::json({{"state", "off"}}));
    EXPECT_EQ(world.states().size(), 3u);
}

// Takes away the project first and the tool second. With both gone the answer is not_installed, so
// the missing tool is reported ahead of the missing project.
TEST(Studio, NothingStartsWithoutTheToolOrAProject) {
    StudioWorld world;
    fs::remove(world.session->folder / "work" / "video" / "index.html");
    EXPECT_EQ(studio_open_body(*world.rt, world.session->id).error().code, "no_project");
    EXPECT_EQ(world.status()["project"], false);
    fs::remove(world.fake_bin / "reelcraft");
    auto missing = studio_open_body(*world.rt, world.session->id);
    EXPECT_EQ(missing.error(), core::command_error("not_installed", "Reelcraft isn’t installed. Ask an agent in this "
                                                                    "session to set it up."));
    EXPECT_EQ(world.status(), nlohmann::json({{"state", "off"}, {"installed", false}, {"project", false}}));
}

TEST(Studio, EveryWayAStartGoesWrongEndsFailedWithItsReason) {
    const std::string elsewhere = "Reelcraft reported a Studio address that isn’t on this computer.";
    // When the tool reports errors of its own, they take the place of the sentence with the exit
    // code. A tool ended by a signal has no code, which reads as "none".
    const struct {
        const char* variant;
        std::string error;
    } cases[] = {
        {"localhost", elsewhere},
        {"no-slash", elsewhere},
        {"port-70000", elsewhere},
        {"error-blank", "Reelcraft couldn’t start Studio."},
        {"error-long", std::string(300, 'x')},
        {"exit2", "Reelcraft stopped before Studio was ready (exit code 2)."},
        {"exit2-errors", "reelcraft: the project has no composition"},
        {"signal", "Reelcraft stopped before Studio was ready (exit code none)."},
    };
    StudioWorld world;
    // The cases share one session, so each open also shows that a failed start doesn't block the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        ::setenv("REELCRAFT_STANDIN", c.variant, 1);
        world.open();
        // Read before the failure is awaited, so that this very process can be checked for
        // afterwards.
        const pid_t pid = world.pid();
        auto failed = world.settled();
        EXPECT_EQ(failed["state"], "failed");
        EXPECT_EQ(failed["error"], c.error);
        // The failed state can be visible before the process and its record are gone, hence a wait
        // and not a plain check.
        EXPECT_TRUE(wait_until([&] { return !fs::exists(world.record()) && !alive(pid); }, 30s));
        EXPECT_EQ(world.events_named("session://studio").back()["error"], c.error);
    }
    // A port other than the one passed still counts.
    ::setenv("REELCRAFT_STANDIN", "other-port", 1);
    // Left running on purpose; the destructor of the world stops it.
    world.open();
    EXPECT_EQ(world.settled()["state"], "running");
}

TEST(Studio, ResultLinesThatDontCountAreIgnoredUntilTheTimerFailsTheStart) {
    StudioWorld world;
    ::setenv("REELCRAFT_STANDIN", "no-schema", 1);
    world.open();
    const pid_t pid = world.pid();
    // The limit has to exceed the studio's own 30 seconds. With the default of 10 the status would
    // still be "starting".
    auto failed = world.settled(40s);
    EXPECT_EQ(failed["error"], "Reelcraft Studio didn’t start within 30 seconds.");
    EXPECT_TRUE(wait_until([&] { return !alive(pid); }, 30s));
}

// A preview that ends by itself is exited with its code and time, and what
// it started ends with it, however it left its session: children it left
// behind (one in a session of its own), or its server, started in a session
// of its own before it ended.
TEST(Studio, WhatAPreviewThatEndsByItselfStartedEndsWithIt) {
    const struct {
        const char* variant;
        int code;
    } cases[] = {{"exit-later", 3}, {"daemon", 0}};
    StudioWorld world;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        // Every process the tool starts carries the mark of this case.
        const std::string mark = std::string("studio-") + c.variant + "-" + std::to_string(::getpid());
        ::setenv("LEFTOVER_MARK", mark.c_str(), 1);
        ::setenv("REELCRAFT_STANDIN", c.variant, 1);
        // Taken before the open, so the recorded end can't be earlier unless it was never set to
        // the time of the end.
        const auto before = core::now_millis();
        world.open();
        ::unsetenv("LEFTOVER_MARK");
        // Waits for "exited" itself, since settled() would come back as soon as the preview was
        // "running".
        ASSERT_TRUE(wait_until([&] { return world.status()["state"] == "exited"; }, 30s)) << world.status().dump();
        auto exited = world.status();
        EXPECT_EQ(exited["code"], c.code);
        EXPECT_GE(exited["at"].get<std::uint64_t>(), before);
        EXPECT_FALSE(fs::exists(world.record()));
        // Searches by the mark because a child in a session of its own has left the tool's process
        // group, and its parent has ended.
        EXPECT_TRUE(wait_until([&] { return pellora::testing::still_running(pellora::testing::leftover_mark(mark)).empty(); }, 30s))
            << pellora::testing::still_running(pellora::testing::leftover_mark(mark)).size() << " still running";
    }
}

TEST(Studio, AToolIgnoringTermIsKilledAndSessionCloseStopsTheStudio) {
    StudioWorld world;
    ::setenv("REELCRAFT_STANDIN", "ignore-term", 1);
    world.open();
    const pid_t pid = world.pid();
    ASSERT_EQ(world.settled()["state"], "running");
    // The children are noted while their parent lives, as they can't be found through it later.
    std::vector<pid_t> children = pgrep("-P", pid);
    const auto started = std::chrono::steady_clock::now();
    close_session(*world.rt, world.session->id);
    // A lower bound only: the tool must be given time to end after TERM before it is killed, and
    // the close must wait that long.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_FALSE(alive(pid));
    for (pid_t p : children) EXPECT_FALSE(alive(p)) << p;
    EXPECT_EQ(world.states().back(), "closed");
}

TEST(Studio, TheRecordIsNeverWrittenThroughALinkedDotFolder) {
    StudioWorld world;
    const fs::path dot = world.session->folder / ".pellora";
    const fs::path elsewhere = world.dir.path() / "elsewhere";
    // The folder moves with its contents, so the link leads to a complete dot folder and only the
    // link itself is out of the ordinary.
    fs::rename(dot, elsewhere);
    fs::create_directory_symlink(elsewhere, dot);
    world.open();
    // The preview still runs; going without a record doesn't fail the start.
    EXPECT_EQ(world.settled()["state"], "running");
    EXPECT_FALSE(fs::exists(elsewhere / "studio.json"));
    // Matches by prefix, so a partly written file under a longer name would be caught as well.
    for (const auto& entry : fs::directory_iterator(elsewhere))
        EXPECT_FALSE(entry.path().filename().string().starts_with("studio")) << entry.path();
}

TEST(Studio, AnOpenThatMeetsACloseWaitsForItAndFindsTheSessionClosed) {
    StudioWorld world;
    // Holding this lock puts the test in the place of a close that is under way.
    std::unique_lock closing(world.session->close_lock);
    // Written by the opener thread and read only after the join, so it needs no lock of its own.
    std::optional<core::CommandResult<nlohmann::json>> answer;
    std::atomic<bool> answered{false};
    std::thread opener([&] {
        answer = studio_open_body(*world.rt, world.session->id);
        answered.store(true);
    });
    // Gives the opener time to reach the lock. An open that didn't wait would have answered by
    // then.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(answered.load());
    // Set before the lock is released, so the opener finds the session closed as soon as it gets
    // in.
    world.session->closed.store(true);
    closing.unlock();
    opener.join();
    // The star opens the optional; what is tested is the command's result inside it.
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), core::command_error("not_found", "This session has closed."));
    EXPECT_EQ(world.pid(), -1);
}

}  // namespace
}  // namespace pellora::sessions::studio
