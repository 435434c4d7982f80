// Saves of views into the project: the record's changes and their checks,
// the notice the making agent reads, and view_saved on open and closed
// sessions with real command-line agents in pseudo-terminals.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "sessions/held_delivery.hpp"
#include "sessions/saved_views.hpp"
#include "sessions/session_snapshot.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::TerminalWorld;
using testing::wait_until;

// Every view gets the same name, title and file, so the notices checked below can tell views apart
// only by id and kind.
ViewMeta page_view(std::string id, std::string agent_id, std::string kind = "page") {
    return ViewMeta{.id = std::move(id), .name = "Plan", .title = "Plan", .kind = std::move(kind),
                    .agent_id = std::move(agent_id), .file = "views/plan.html"};
}

// Pictures live in the job's items, so the view has no file of its own. Items 0 and 1 are done and
// have files; item 2 failed and has none, which gives the tests an index that exists but has
// nothing to save.
ViewMeta images_view() {
    ViewMeta view = page_view("imgs", "a000001", "images");
    view.file.reset();
    view.job = ImageJob{.prompt = "p", .state = "done", .id = "j1"};
    view.job->items = {{.state = "done", .file = "work/images/imgs-1.png"},
                       {.state = "done", .file = "work/images/imgs-2.png"},
                       {.state = "failed"}};
    return view;
}

// The order matters: the closed-session test reads the images view back as views[2].
SessionMeta record_with_views() {
    SessionMeta meta;
    meta.id = "s0123456789ab";
    meta.views = {page_view("plan", "a000001"), page_view("clip", "a000001", "video"), images_view()};
    return meta;
}

// Comparing the whole rendered record before and after catches a change in any stored field, not
// just in the saved list.
TEST(RecordSavedView, RefusalsLeaveTheRecordAsItWas) {
    struct Case {
        const char* what;
        SavedViewReport report;
        std::string_view code;
        std::string message;
    };
    // Index 0 on a page is refused because giving an index at all is the mistake, so a check must
    // ask whether item is set and not whether it is nonzero. With three items, 3 is the first
    // index past the end, while 2 is in range but has no file; both get the same message. An id of
    // control characters alone counts as blank.
    const Case cases[] = {
        {"blank asset id", {.view_id = "plan", .asset_id = " \t  ", .title = "T"}, "usage",
         "An asset id is required."},
        {"control characters only", {.view_id = "plan", .asset_id = "\x01\x7f", .title = "T"}, "usage",
         "An asset id is required."},
        {"unknown view", {.view_id = "gone", .asset_id = "as1", .title = "T"}, "not_found",
         "This view is no longer in the session."},
        {"image index for a page", {.view_id = "plan", .asset_id = "as1", .title = "T", .item = 0}, "usage",
         "Name one image of an images view, and only of one."},
        {"no index for an images view", {.view_id = "imgs", .asset_id = "as1", .title = "T"}, "usage",
         "Name one image of an images view, and only of one."},
        {"index past the items", {.view_id = "imgs", .asset_id = "as1", .title = "T", .item = 3}, "not_found",
         "This image isn’t in the view."},
        {"image without a file", {.view_id = "imgs", .asset_id = "as1", .title = "T", .item = 2}, "not_found",
         "This image isn’t in the view."},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps one case's change from reaching the next.
        SessionMeta meta = record_with_views();
        const std::string before = render_session_json(meta);
        auto result = record_saved_view(meta, c.report);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().code, c.code) << c.what;
        EXPECT_EQ(result.error().message, c.message) << c.what;
        EXPECT_EQ(render_session_json(meta), before) << c.what;
    }
}

TEST(RecordSavedView, APageKeepsItsAssetAndTextsAreCleanedAndCut) {
    SessionMeta meta = record_with_views();
    // The id is 100 characters with blanks around it. Trimming has to come before the cut to 80,
    // or the leading blanks would use up part of the 80.
    const std::string long_id(100, 'x');
    // Cleaning drops the outer blanks and the control character, which leaves 18 characters before
    // the y's and 148 in all. The cut to 120 therefore keeps 102 of the y's. The limit counts
    // characters and not bytes: the dash and the accented letter take several bytes each, and a
    // byte cut would come out shorter or split one.
    const std::string title = "  Spring \x07plan — ảnh " + std::string(130, 'y');
    auto view = record_saved_view(meta, {.view_id = "plan", .asset_id = "  " + long_id + "\t", .title = title,
                                         .version = 7, .content_id = " \x01 "});
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ(view->saved_asset_id, std::string(80, 'x'));
    ASSERT_EQ(meta.saved.size(), 1u);
    const SavedItem& saved = meta.saved[0];
    EXPECT_EQ(saved.asset_id, std::string(80, 'x'));
    EXPECT_EQ(core::char_count(saved.title), 120u);
    EXPECT_TRUE(saved.title.starts_with("Spring plan — ảnh yyy")) << saved.title;
    EXPECT_EQ(saved.content_id, std::nullopt);  // empty once cleaned
    EXPECT_EQ(saved.item, std::nullopt);
    EXPECT_EQ(saved.version, 7u);
    EXPECT_GT(saved.at, 0u);
    // The save counts as activity, and both fields carry the same time.
    EXPECT_EQ(meta.last_active_at, saved.at);

    // Neither optional key is written when it is absent.
    const json listed = saved_items_json(meta.saved)[0];
    EXPECT_FALSE(listed.contains("contentId"));
    EXPECT_FALSE(listed.contains("item"));
    // The list sent to listeners and the stored record are rendered by separate calls, so each is
    // checked for the absent keys.
    const json stored = json::parse(render_session_json(meta))["saved"][0];
    EXPECT_FALSE(stored.contains("contentId"));
    EXPECT_FALSE(stored.contains("item"));
    EXPECT_EQ(stored["assetId"], saved.asset_id);

    // Without a content id the notice speaks of an image asset. It quotes the cleaned and cut
    // title and id, not the text that came in.
    EXPECT_EQ(saved_view_notice(*view, "Brand", saved),
              "[pellora] The user saved your view “Plan” (view plan) to Brand as the image asset “" + saved.title +
                  "”, asset id " + saved.asset_id + ". No reply needed.");
}

TEST(RecordSavedView, OneImageOfASetAndTheNoticeForms) {
    SessionMeta meta = record_with_views();
    // item counts from 0 while the notice counts from 1, so item 1 is the second image and reads
    // "image 2 of the set".
    auto view = record_saved_view(meta, {.view_id = "imgs", .asset_id = "as2", .title = "Second", .item = 1});
    ASSERT_TRUE(view) << view.error().message;
    // For an images view the asset id goes on the saved image alone. The view's own field stays
    // empty, and so does the neighbouring image, since each can be saved by itself.
    EXPECT_EQ(view->saved_asset_id, std::nullopt);
    EXPECT_EQ(view->job->items[1].saved_asset_id, "as2");
    EXPECT_EQ(view->job->items[0].saved_asset_id, std::nullopt);
    EXPECT_EQ(meta.saved.back().item, 1u);
    EXPECT_EQ(saved_items_json(meta.saved)[0]["item"], 1);
    EXPECT_EQ(saved_view_notice(*view, "Brand", meta.saved.back()),
              "[pellora] The user saved your view “Plan” (view imgs) (image 2 of the set, work/images/imgs-2.png) to "
              "Brand as the image asset “Second”, asset id as2. No reply needed.");

    // A content id switches the notice to its draft form, and the view's kind picks the word: a
    // video view says "its video", the page below says "its image". Saves are appended, so this
    // one is at index 1.
    auto clip = record_saved_view(meta, {.view_id = "clip", .asset_id = "as3", .title = "Cut", .content_id = "c9"});
    ASSERT_TRUE(clip);
    EXPECT_EQ(saved_items_json(meta.saved)[1]["contentId"], "c9");
    EXPECT_EQ(saved_view_notice(*clip, "Brand", meta.saved.back()),
              "[pellora] The user saved your view “Plan” (view clip) to Brand as the draft “Cut” in Content, content "
              "id c9, with its video as asset id as3. No reply needed.");
    auto page = record_saved_view(meta, {.view_id = "plan", .asset_id = "as4", .title = "P", .content_id = "c1"});
    ASSERT_TRUE(page);
    EXPECT_NE(saved_view_notice(*page, "Brand", meta.saved.back()).find("with its image as asset id as4"),
              std::string::npos);
}

// A message that names a view no longer in the record, or names none, gives nullopt and no error,
// so callers must check before they use the result.
TEST(FindHeldView, TheViewTheMessageAnswersWhileItIsThere) {
    SessionMeta meta = record_with_views();
    EXPECT_EQ(find_held_view(meta, {.id = "h1", .view_id = "clip"})->kind, "video");
    EXPECT_EQ(find_held_view(meta, {.id = "h2", .view_id = "gone"}), std::nullopt);
    EXPECT_EQ(find_held_view(meta, {.id = "h3"}), std::nullopt);
}

// Runs real agent processes in pseudo-terminals against one open session. The fake agent is set up
// through environment variables, which belong to the whole test process, so agents have to be
// started one after another: each start points the log variable at its own folder first.
class ViewSaved : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("FAKE_AGENT_MODE", "raw", 1);
        ::unsetenv("FAKE_AGENT_PASTE");
    }
    // Raises the stop flag of every live agent while world still exists, since members are
    // destroyed only after TearDown. The list is walked under its lock because agents may still be
    // running.
    void TearDown() override {
        std::lock_guard lock(world.session->live_agents_lock);
        for (auto& [id, live] : world.session->live_agents) live->stop.store(true);
        ::unsetenv("FAKE_AGENT_LOG");
        ::unsetenv("FAKE_AGENT_MODE");
    }

    // A fake codex in raw mode whose input lands in log/<name>/input.
    std::string start_agent(const std::string& name) {
        ::setenv("FAKE_AGENT_LOG", (world.dir.path() / "log" / name).c_str(), 1);
        auto started = agent_start_body(*world.rt, world.session->id, *decode_start_agent(json{{"kind", "codex"}}));
        EXPECT_TRUE(started) << started.error().message;
        return (*started)["id"];
    }
    // Returns all that was typed into the agent so far, so comparing it whole also catches a
    // second notice or stray keys.
    std::string input_of(const std::string& name) {
        return testing::read_file(world.dir.path() / "log" / name / "input");
    }
    // Changes only the record in memory. A test that compares the stored file has to save the
    // record itself first.
    void add_view(ViewMeta view) {
        std::lock_guard lock(world.session->meta_lock);
        world.session->meta.views.push_back(std::move(view));
    }

    TerminalWorld world;
};

// Three agents start alike and then part ways: one keeps running, one is turned into a shell, one
// is stopped. Each owns one view, and all three views are saved, so the saves must succeed whether
// or not there is anyone to tell.
TEST_F(ViewSaved, OnlyARunningCommandLineAgentIsToldAndEveryoneSeesTheSave) {
    const std::string told = start_agent("told");
    const std::string shell = start_agent("shell");
    const std::string stopped = start_agent("stopped");
    for (const auto& id : {told, shell, stopped})
        ASSERT_TRUE(wait_until([&] { return agent_is_live(*world.session, id); }, 5s));
    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, stopped));
    // The stop call can return before the agent is gone, so the test waits until it no longer
    // counts as live; otherwise the save might still find it running.
    ASSERT_TRUE(wait_until([&] { return !agent_is_live(*world.session, stopped); }, 10s));
    {
        // The person's plain shell is never typed into, whatever runs in it.
        std::lock_guard lock(world.session->meta_lock);
        // Only the recorded kind changes. The same fake agent still runs and logs its input, so a
        // notice typed there by mistake would show up.
        for (auto& agent : world.session->meta.agents)
            if (agent.id == shell) agent.kind = "terminal";
    }
    add_view(page_view("v-shell", shell));
    add_view(page_view("v-stopped", stopped));
    add_view(page_view("v-told", told));

    // The told agent's view comes last, so once its notice has arrived the other two saves have
    // already been answered.
    for (const char* view : {"v-shell", "v-stopped", "v-told"}) {
        auto answer = view_saved_body(*world.rt, world.session->id, "u1",
                                      {.view_id = view, .asset_id = "as-" + std::string(view), .title = "T",
                                       .version = 2});
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ((*answer)["view"]["id"], view);
        EXPECT_EQ((*answer)["view"]["savedAssetId"], "as-" + std::string(view));
    }
    // The closing carriage return is the Enter key, which sends the line to the agent.
    const std::string notice = "[pellora] The user saved your view “Plan” (view v-told) to Brand as the image asset "
                               "“T”, asset id as-v-told. No reply needed.\r";
    ASSERT_TRUE(wait_until([&] { return input_of("told").ends_with("\r"); }, 30s)) << input_of("told");
    EXPECT_EQ(input_of("told"), notice);
    // That nothing arrives can't be waited for, so this pause gives a wrongly sent notice time to
    // land before the two inputs are checked.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(input_of("shell"), "");
    EXPECT_EQ(input_of("stopped"), "");

    // There is one event for each save, in order. The third carries the full saved list so far,
    // all three entries, and not just the newest.
    auto panel = world.events_named("session://panel");
    ASSERT_EQ(panel.size(), 3u);
    EXPECT_EQ(panel[2]["reason"], "saved");
    EXPECT_EQ(panel[2]["sessionId"], world.session->id);
    EXPECT_EQ(panel[2]["view"]["id"], "v-told");
    EXPECT_EQ(panel[2]["saved"].size(), 3u);
    EXPECT_EQ(panel[2]["saved"][2]["assetId"], "as-v-told");
    // Reads the record back from disk, so the saves are shown to have been stored and not only
    // announced.
    auto stored = read_session_meta(world.session->folder);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->saved.size(), 3u);
}

TEST_F(ViewSaved, RefusalsOnAnOpenSessionChangeNothing) {
    add_view(page_view("plan", "a000001"));
    {
        std::lock_guard lock(world.session->meta_lock);
        // Writes the record with the added view to disk, so the file compared at the end starts
        // out equal to memory.
        ASSERT_TRUE(save_session_meta(*world.session, world.session->meta));
    }
    const std::string file_before = testing::read_file(session_json_path(world.session->folder));
    // The session belongs to u1, so u2 is turned away although the view exists and the asset id is
    // good.
    auto other = view_saved_body(*world.rt, world.session->id, "u2", {.view_id = "plan", .asset_id = "a"});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "This session belongs to another account or project.");
    auto indexed = view_saved_body(*world.rt, world.session->id, "u1", {.view_id = "plan", .asset_id = "a", .item = 0});
    ASSERT_FALSE(indexed);
    EXPECT_EQ(indexed.error().code, "usage");
    auto missing = view_saved_body(*world.rt, "s00000000000f", "u1", {.view_id = "plan", .asset_id = "a"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "This session is no longer on this computer.");

    // The refusals must leave the file, the record in memory and the event list alone, so all
    // three are looked at.
    EXPECT_EQ(testing::read_file(session_json_path(world.session->folder)), file_before);
    std::lock_guard lock(world.session->meta_lock);
    EXPECT_TRUE(world.session->meta.saved.empty());
    EXPECT_EQ(world.session->meta.views[0].saved_asset_id, std::nullopt);
    EXPECT_TRUE(world.events_named("session://panel").empty());
}

// This session is written straight to disk and never opened in the runtime, so the save has to go
// through the stored record.
TEST(ViewSavedClosed, OnlyTheStoredRecordChanges) {
    TerminalWorld world;
    const std::string id = "s00000000000c";
    const auto folder = world.data / "sessions" / id;
    SessionMeta meta = record_with_views();
    meta.id = id;
    meta.owner_user_id = "u1";
    meta.project_id = "p1";
    meta.state = SessionState::Closed;
    std::filesystem::create_directories(folder / ".pellora");
    ASSERT_TRUE(write_session_json(folder, meta));

    // Item 2 is the failed image without a file. The refusal comes first, so the empty saved list
    // read next shows that nothing was written.
    auto refused = view_saved_body(*world.rt, id, "u1", {.view_id = "imgs", .asset_id = "a", .item = 2});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "This image isn’t in the view.");
    EXPECT_EQ(read_session_meta(folder)->saved.size(), 0u);

    auto answer = view_saved_body(*world.rt, id, "u1",
                                  {.view_id = "imgs", .asset_id = "as1", .title = "One", .version = 3, .item = 0});
    ASSERT_TRUE(answer) << answer.error().message;
    // The answer must match what was stored, so it is compared with the view rendered from a fresh
    // read of the file. A closed session's view carries no url.
    EXPECT_EQ((*answer)["view"], view_meta_json(read_session_meta(folder)->views[2]));
    EXPECT_FALSE((*answer)["view"].contains("url"));
    EXPECT_EQ((*answer)["saved"][0]["item"], 0);
    auto stored = read_session_meta(folder);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->saved.size(), 1u);
    EXPECT_EQ(stored->views[2].job->items[0].saved_asset_id, "as1");
    // Saving must not reopen the session, and with no open panel to update it sends no events of
    // any kind.
    EXPECT_EQ(stored->state, SessionState::Closed);
    EXPECT_TRUE(world.events->events().empty());
}

}  // namespace
}  // namespace pellora::sessions
