// Rewriting the instructions of open sessions after their skills changed,
// while those sessions are being closed or discarded.
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "sessions/instructions_refresh.hpp"
#include "sessions/session_close.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/session_runtime.hpp"

using namespace pellora::sessions;
using pellora::testing::RecordingSink;
using pellora::testing::TempDir;
using pellora::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Gives each test a runtime over its own temporary data folder, with one built-in skill to copy
// into sessions, and closes whatever is still open afterwards.
class Refresh : public ::testing::Test {
protected:
    Refresh() {
        write_file(builtin() / "brief" / "SKILL.md", "---\nname: brief\ndescription: Write a brief.\n---\n\nSteps.\n");
        rt = SessionRuntime::create({data.path(), std::make_shared<RecordingSink>(), builtin(), std::nullopt});
    }
    ~Refresh() override { (void)sessions_close_all_body(*rt); }

    fs::path builtin() const { return data.path() / "resources-skills"; }

    // Hands back the session object rather than its id, so a test can set its closing flag and
    // still read its folder path after a discard.
    std::shared_ptr<OpenSession> create() {
        auto made = session_create_body(*rt, "u1", {"p1", "Acme", "", "", "", ""}, "Work", "https://api.example.test");
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
        return *lookup_open_session(*rt, (*made)["id"].get<std::string>());
    }

    // Declared before the runtime, so it is destroyed after it.
    TempDir data;
    std::shared_ptr<SessionRuntime> rt;
};

}  // namespace

TEST_F(Refresh, RacingADiscardNeverBringsTheFolderBack) {
    // A skill of many files keeps each refresh busy long enough for the
    // discard to land in the middle of one.
    for (int i = 0; i < 1000; ++i)
        write_file(builtin() / "brief" / "notes" / ("n" + std::to_string(i) + ".md"), "note");
    for (int round = 0; round < 5; ++round) {
        auto session = create();
        std::jthread refreshing([&](std::stop_token stop) {
            while (!stop.stop_requested()) refresh_open_sessions_instructions(*rt, std::nullopt);
        });
        auto discarded = session_discard_body(*rt, session->id, "u1");
        refreshing.request_stop();
        // The refresher has to be finished before the folder is looked for; one still running
        // could create it after the check.
        refreshing.join();
        ASSERT_TRUE(discarded) << "round " << round << ": " << discarded.error().message;
        // The status is taken without following links, so even a dangling link left at this path
        // would fail the check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(session->folder))) << "round " << round;
    }
}

TEST_F(Refresh, OnlySessionsStillOpenAreWritten) {
    auto open = create();
    auto closing = create();
    auto gone = create();
    closing->closing.store(true);
    fs::remove_all(gone->folder);
    // With its AGENTS.md deleted first, a session shows by the file's return whether the refresh
    // wrote to it. The three cases are one plainly open, one flagged as closing and one whose
    // folder is gone.
    fs::remove(open->folder / "AGENTS.md");
    fs::remove(closing->folder / "AGENTS.md");

    refresh_open_sessions_instructions(*rt, "p1");
    EXPECT_TRUE(fs::is_regular_file(open->folder / "AGENTS.md"));
    EXPECT_TRUE(fs::is_regular_file(open->folder / ".claude" / "skills" / "brief" / "SKILL.md"));
    EXPECT_FALSE(fs::exists(closing->folder / "AGENTS.md"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone->folder)));
}
