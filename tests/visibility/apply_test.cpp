/*
 * Exercises applying a proposal to a site folder and undoing it, mainly where something fails or
 * the process dies partway. Each test builds its own ApplyWorld, runs apply or undo, and then
 * compares three things that must agree: the site files, the stored proposal, and the kept
 * originals. Kills and failing saves run in a child process, after which the parent settles the
 * journal, apply.json, and checks the disk. The recurring rule is that a decision takes effect
 * completely or not at all, and that undo stays possible unless it has been carried out or has a
 * reason to be refused.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "apply_fixture.hpp"
#include "child_process.hpp"
#include "visibility/apply_journal.hpp"
#include "visibility/declined.hpp"
#include "visibility/site_writes.hpp"
#include "visibility/undo.hpp"

using namespace pellora;
using namespace pellora::visibility;
namespace fs = std::filesystem;
using nlohmann::json;
using pt::accept;
using pt::decline;

namespace {

using pt::in_child;

// Small site files still go through, a proposal's save fails.
template <class Body>
int in_child_writing_small_files(Body body) {
    // The limit of 64 leaves room for the few characters these tests put in a site file, but not
    // for a proposal record.
    return pt::in_child_writing_at_most(64, body);
}

}  // namespace

TEST(VisibilityApply, APlainFolderIsWrittenInPlaceAndEachChangeUndoneToItsOriginalBytes) {
    pt::ApplyWorld w;
    pt::write_file(w.site / "index.html", "<title>old</title>");
    ::chmod((w.site / "index.html").c_str(), 0640);
    // Covers a modification, a creation in folders that don't exist yet, and a change with its own
    // check id, by which its declined entry is recognized.
    std::string id = w.propose({{"c1", "index.html", "modify", "<title>new</title>"},
                                {"c2", "blog/new/page.html", "create", "page"},
                                {"c3", "about.html", "create", "about", "seo.about"}});
    // A digest taken before another decision is refused: every state is in it.
    std::string early = w.digest(id);

    // Accepts and declines go in one call, and the answer's `accepted` lists only the former.
    auto applied = w.apply(id, {accept("c1"), accept("c2"), decline("c3")});
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ((*applied)["kind"], "write");
    EXPECT_EQ((*applied)["accepted"], json({"c1", "c2"}));
    EXPECT_EQ((*applied)["branch"], nullptr);
    EXPECT_EQ(pt::read_file(w.site / "index.html"), "<title>new</title>");
    // The replaced file keeps the mode it had. 0640 was set on purpose, so a file written with
    // common default permissions would show.
    EXPECT_EQ(pt::mode_of(w.site / "index.html"), 0640u);
    EXPECT_EQ(pt::read_file(w.site / "blog/new/page.html"), "page");
    EXPECT_FALSE(fs::exists(w.site / "about.html"));
    // The bytes from before the write are kept under the proposal and change ids; undo needs them
    // to restore the file.
    EXPECT_EQ(pt::read_file(w.vis / "originals" / id / "c1"), "<title>old</title>");
    // The journal lives only while an apply is under way. One left behind means that a run was cut
    // short.
    EXPECT_FALSE(fs::exists(w.vis / "apply.json"));
    auto declined = load_declined(w.world.data.path(), "p1");
    ASSERT_EQ(declined.size(), 1u);
    EXPECT_EQ(declined[0].check_id, "seo.about");
    EXPECT_EQ(declined[0].change_id, "c3");

    json state = w.state();
    // The digest in the answer equals the one a fresh read gives, so a caller can go on deciding
    // without reading the state again.
    EXPECT_EQ(state["proposals"][0]["digest"], (*applied)["digest"]);
    EXPECT_EQ(state["proposals"][0]["state"], "decided");
    EXPECT_EQ(state["proposals"][0]["changes"][0]["undoable"], true);
    EXPECT_EQ(state["proposals"][0]["applied"][0]["kind"], "write");

    // Called directly because w.apply would compute a current digest and hide the outdated one.
    auto stale = visibility_apply(*w.world.rt, "p1", id, {accept("c1")}, early);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "changed");

    auto undone = visibility_undo(*w.world.rt, "p1", id, "c1");
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(pt::read_file(w.site / "index.html"), "<title>old</title>");
    EXPECT_EQ(pt::mode_of(w.site / "index.html"), 0640u);
    // Once restored, the original has no further use and is removed.
    EXPECT_FALSE(fs::exists(w.vis / "originals" / id / "c1"));
    EXPECT_EQ(w.state()["proposals"][0]["digest"], (*undone)["digest"]);

    // Undoing a creation removes the file.
    ASSERT_TRUE(visibility_undo(*w.world.rt, "p1", id, "c2"));
    EXPECT_FALSE(fs::exists(w.site / "blog/new/page.html"));
    EXPECT_TRUE(fs::is_directory(w.site / "blog/new"));  // the folders apply made stay
    auto again = visibility_undo(*w.world.rt, "p1", id, "c2");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "undo_unavailable");
}

TEST(VisibilityApply, RefusalsWriteNothing) {
    pt::ApplyWorld w;
    pt::write_file(w.site / "a.html", "a");
    pt::write_file(w.site / "b.html", "b");
    std::string id = w.propose({{"c1", "a.html", "modify", "A"}, {"c2", "b.html", "modify", "B"}});
    // Each call sends a current digest, so the refusals below come from the decisions themselves.
    auto code_of = [&](std::vector<Decision> decisions) {
        auto answer = w.apply(id, decisions);
        return answer ? std::string("ok") : answer.error().code + ": " + answer.error().message;
    };
    EXPECT_EQ(code_of({}), "invalid: Accept or decline a change first.");
    EXPECT_EQ(code_of({accept("c1"), decline("c1")}), "invalid: A change was decided twice.");
    EXPECT_EQ(code_of({accept("zz")}), "not_found: A decided change isn\u2019t in this audit\u2019s proposal.");
    EXPECT_EQ(code_of({{"c1", "maybe", std::nullopt}}), "invalid: A decision is accept or decline.");
    // The optional third field ties a decision to the change the review showed. accept() leaves it
    // empty, which is allowed, but a value that doesn't match is refused.
    EXPECT_EQ(code_of({{"c1", "accept", std::string("00")}}),
              "changed: A change is no longer the one the review showed. Nothing was written; review them again.");

    // One stored copy altered: the one-change wording and a `copy` misfit.
    pt::write_file(w.vis / "proposals" / id / "files" / "c2", "tampered");
    // c1 on its own would fit. It stays unwritten because one misfit among the accepted changes
    // stops them all.
    auto stale = w.apply(id, {accept("c1"), accept("c2")});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "stale");
    EXPECT_EQ(stale.error().message, "1 accepted change no longer fits the site folder, so nothing was written. Decide "
                                     "again; the next audit proposes it again.");
    EXPECT_EQ((*stale.error().details)["changes"][0]["reason"], "copy");
    EXPECT_EQ((*stale.error().details)["changes"][0]["id"], "c2");
    EXPECT_EQ(pt::read_file(w.site / "a.html"), "a");
    EXPECT_EQ(w.stored(id)["changes"][0]["state"], "pending");
    // Six refused calls so far: five through code_of and the stale one.
    EXPECT_GE(w.world.count("visibility://changed"), 6u);  // told after refusals too

    // Declines alone run no folder check: a missing site folder doesn't stop them.
    fs::remove_all(w.site);
    auto declined = w.apply(id, {decline("c1")});
    ASSERT_TRUE(declined) << declined.error().message;
    EXPECT_EQ((*declined)["kind"], "none");
    EXPECT_EQ(w.stored(id)["applied"][0]["kind"], "none");
    // Index 1 is c2, still pending. With the folder gone, its misfit is now reported as the folder
    // instead of the altered copy.
    EXPECT_EQ(w.state()["proposals"][0]["changes"][1]["misfit"]["reason"], "folder");
}

TEST(VisibilityApply, AFailedDeclinedListTakesBackTheWritesAndKeepsTheProposalPending) {
    pt::ApplyWorld w;
    pt::write_file(w.site / "a.html", "a");
    std::string id = w.propose({{"c1", "a.html", "modify", "A"}, {"c2", "new.html", "create", "N", "seo.new"}});
    fs::create_directories(w.vis / "declined.json" / "blocked");  // can't be replaced by a file
    // The accept succeeds on its own, and the decline can't be recorded. Since both belong to one
    // call, the written a.html has to be taken back.
    auto answer = w.apply(id, {accept("c1"), decline("c2")});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "io");
    EXPECT_TRUE(answer.error().message.starts_with("Couldn\u2019t record your decisions (")) << answer.error().message;
    EXPECT_EQ(pt::read_file(w.site / "a.html"), "a");
    EXPECT_EQ(w.stored(id)["changes"][0]["state"], "pending");
    // No trace of the attempt stays in the record, so the person can decide again as if it hadn't
    // happened.
    EXPECT_FALSE(w.stored(id).contains("applied"));
    EXPECT_TRUE(fs::is_directory(w.vis / "declined.json"));
    EXPECT_FALSE(fs::exists(w.vis / "apply.json"));
    // The original is removed along with the write; the site file holds those bytes again.
    EXPECT_FALSE(fs::exists(w.vis / "originals" / id / "c1"));
}

TEST(VisibilityApply, AFailedUndoSaveKeepsTheOriginalAndUndoWorksLater) {
    pt::ApplyWorld w;
    pt::write_file(w.site / "a.html", "a");
    std::string id = w.propose({{"c1", "a.html", "modify", "A"}});
    ASSERT_TRUE(w.apply(id, {accept("c1")}));
    // The site file goes back, the proposal's save fails.
    int code = in_child_writing_small_files([&] {
        auto undone = visibility_undo(*w.world.rt, "p1", id, "c1");
        // The child reports through its exit code, as a failed EXPECT inside it wouldn't reach the
        // parent's results.
        return !undone && undone.error().code == "io" ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    // Undo put the file back to "a", couldn't record that, and wrote "A" again. Left at "a", the
    // file would contradict a record that still says accepted.
    EXPECT_EQ(pt::read_file(w.site / "a.html"), "A");
    EXPECT_EQ(w.stored(id)["changes"][0]["state"], "accepted");
    // The original has to outlast the failed save: it is the only copy of the old bytes, and the
    // undo that follows, outside the child's limit, needs it.
    EXPECT_TRUE(fs::exists(w.vis / "originals" / id / "c1"));
    ASSERT_TRUE(visibility_undo(*w.world.rt, "p1", id, "c1"));
    EXPECT_EQ(pt::read_file(w.site / "a.html"), "a");
}

TEST(VisibilityApply, UndoRefusesWhatItCantTakeBackSafely) {
    pt::ApplyWorld w;
    pt::write_file(w.site / "a.html", "a");
    pt::write_file(w.site / "b.html", "b");
    // Dated 10 ms back, so that the proposal added later with the current time is the newer one.
    std::string first = w.propose({{"c1", "a.html", "modify", "A"}, {"c2", "b.html", "modify", "B"}}, pt::v7_id(core::now_millis() - 10),
                                  core::now_millis() - 10);
    ASSERT_TRUE(w.apply(first, {accept("c1"), accept("c2")}));
    auto code_of = [&](std::string change) {
        auto answer = visibility_undo(*w.world.rt, "p1", first, change);
        return answer ? std::string("ok") : answer.error().code;
    };
    // The file no longer holds what apply wrote, so restoring it would destroy someone's edit.
    pt::write_file(w.site / "a.html", "edited");
    EXPECT_EQ(code_of("c1"), "outside_edit");
    // Puts the applied text back, so that the missing original is the only reason for the next
    // refusal.
    pt::write_file(w.site / "a.html", "A");
    fs::remove(w.vis / "originals" / first / "c1");
    EXPECT_EQ(code_of("c1"), "undo_unavailable");
    EXPECT_EQ(pt::read_file(w.site / "a.html"), "A");
    EXPECT_EQ(code_of("nope"), "not_found");

    // A newer proposal ends undo for the earlier one, although b.html still holds what was applied
    // and its original is still there.
    w.propose({{"c9", "b.html", "create", "x"}});
    EXPECT_EQ(code_of("c2"), "undo_expired");
    // Index 1, since the state lists the newest proposal first.
    EXPECT_EQ(w.state()["proposals"][1]["changes"][1]["undo"]["reason"], "undo_expired");
}

TEST(VisibilityApply, ALinkSwappedIntoTheSiteFolderIsNeverFollowed) {
    pt::TempDir site_dir, outside;
    // Opened before any link exists, so the links below appear under a folder that is already in
    // use.
    auto site = SiteFolder::open(site_dir.path());
    ASSERT_TRUE(site);
    fs::create_symlink(outside.path(), site_dir.path() / "sub");
    // A link in the middle of a path stops writing, creating folders and reading alike; following
    // it would reach files outside the site folder.
    EXPECT_FALSE(site->write_replacing("sub/x.html", "x"));
    EXPECT_FALSE(site->make_parents("sub/deeper/x.html"));
    EXPECT_FALSE(site->read("sub/x.html"));
    EXPECT_TRUE(fs::is_empty(outside.path()));
    fs::create_symlink(outside.path() / "target.html", site_dir.path() / "t.html");
    // A link as the last part of the path is different: the new file takes its name, and the
    // link's target is never created.
    ASSERT_TRUE(site->write_replacing("t.html", "y"));  // the link itself is replaced
    EXPECT_FALSE(fs::is_symlink(site_dir.path() / "t.html"));
    EXPECT_FALSE(fs::exists(outside.path() / "target.html"));
    // Doubled slashes, "." parts and a trailing slash make no difference, but the names themselves
    // must be equal in full: "bc" isn't "b".
    EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
    EXPECT_FALSE(same_path("/a/bc", "/a/b"));
}

// A child applying 20 changes kills itself at each step boundary; after the
// journal is settled every file holds its original or what was applied, in
// agreement with the proposal, and a new apply and undo work.
TEST(VisibilityApply, AnApplyKilledAtAnyStepLosesNothing) {
    std::vector<std::string> steps = {"originals", "journal", "declined", "saved"};
    // One step for each of the 20 accepted changes. The declined c20 writes no site file, so there
    // is no write-21.
    for (int i = 1; i <= 20; ++i) steps.push_back(fmt::format("write-{}", i));
    for (const auto& step : steps) {
        SCOPED_TRACE(step);
        pt::ApplyWorld w;
        std::vector<pt::ApplyWorld::Change> changes;
        // Even numbers modify a file in one of three shared folders, odd ones create a file in a
        // folder of its own: 4 gives d1/p4.html, 5 gives new5/p5.html.
        for (int i = 0; i < 20; ++i) {
            std::string file = fmt::format("d{}/p{}.html", i % 3, i);
            if (i % 2 == 0) pt::write_file(w.site / file, fmt::format("old {}", i));
            changes.push_back({fmt::format("c{}", i), i % 2 == 0 ? file : fmt::format("new{}/p{}.html", i, i),
                               i % 2 == 0 ? "modify" : "create", fmt::format("new {}", i)});
        }
        changes.push_back({"c20", "gone.html", "create", "declined", "seo.gone"});
        std::string id = w.propose(changes);
        std::vector<Decision> decisions;
        for (int i = 0; i < 20; ++i) decisions.push_back(accept(fmt::format("c{}", i)));
        decisions.push_back(decline("c20"));
        // The variable is set inside the child, so the parent's own settling, apply and undo below
        // aren't killed at the same step.
        int code = in_child([&] {
            ::setenv("PELLORA_VISIBILITY_CRASH_AT", step.c_str(), 1);
            return w.apply(id, decisions) ? 0 : 1;
        });
        // 128 plus the signal number, 137 for SIGKILL. The child's 0 or 1 would mean that it ran
        // past the step, so a step name that is never reached fails here.
        EXPECT_EQ(code, 128 + SIGKILL);

        bool settled = settle_apply_journal(w.world.data.path(), "p1");
        json proposal = w.stored(id);
        bool recorded = proposal.contains("applied");
        // At "originals" the journal doesn't exist yet, so there is nothing to settle; at every
        // other step there is.
        EXPECT_EQ(settled, step != "originals");
        for (int i = 0; i < 20; ++i) {
            const auto& c = changes[i];
            std::string state = proposal["changes"][i]["state"];
            EXPECT_EQ(state, recorded ? "accepted" : "pending");
            // All 20 files have to be on the same side. A recorded proposal needs every new text;
            // an unrecorded one needs the old texts back and the created files gone.
            if (recorded) EXPECT_EQ(pt::read_file(w.site / c.file), c.text);
            else if (c.op == "modify") EXPECT_EQ(pt::read_file(w.site / c.file), fmt::format("old {}", i));
            else EXPECT_FALSE(fs::exists(w.site / c.file)) << c.file;
        }
        // The declined list follows the same outcome: the entry for c20 is kept only together with
        // the recorded proposal.
        EXPECT_EQ(load_declined(w.world.data.path(), "p1").size(), recorded ? 1u : 0u);
        // An unrecorded apply must be repeatable with the same decisions. Either way c0 is
        // accepted afterwards, so the undo below runs for each step.
        if (!recorded) {
            auto again = w.apply(id, decisions);
            ASSERT_TRUE(again) << again.error().message;
        }
        ASSERT_TRUE(visibility_undo(*w.world.rt, "p1", id, "c0"));
        EXPECT_EQ(pt::read_file(w.site / changes[0].file), "old 0");
    }
}

// A kill inside a write leaves its temporary beside the target; settling the
// journal removes it, and only files named as its temporaries.
TEST(VisibilityApply, SettlingRemovesTheTemporaryOfAWriteCutShort) {
    pt::ApplyWorld w;
    pt::write_file(w.site / "d/p.html", "old");
    std::string id = w.propose({{"c1", "d/p.html", "modify", "new"}});
    int code = in_child([&] {
        ::setenv("PELLORA_VISIBILITY_CRASH_AT", "write-1", 1);
        return w.apply(id, {accept("c1")}) ? 0 : 1;
    });
    EXPECT_EQ(code, 128 + SIGKILL);
    // Planted by hand, as the kill falls on a step boundary and not inside a write. The name is a
    // dot, the target's name, ".pellora-" and eight hex digits; the second file breaks only the
    // last part and must be kept.
    pt::write_file(w.site / "d/.p.html.pellora-0a1b2c3d", "new");
    pt::write_file(w.site / "d/.p.html.pellora-notours", "kept");

    EXPECT_TRUE(settle_apply_journal(w.world.data.path(), "p1"));
    EXPECT_EQ(pt::read_file(w.site / "d/p.html"), "old");
    EXPECT_FALSE(fs::exists(w.site / "d/.p.html.pellora-0a1b2c3d"));
    EXPECT_TRUE(fs::exists(w.site / "d/.p.html.pellora-notours"));
}

// An undo killed at each step boundary, of a modified and of a created file:
// after settling, the file and the change's state agree (restored and
// "undone", the kept original gone; or as apply wrote it and "accepted",
// undo still possible), and no temporary is left in the site folder.
TEST(VisibilityApply, AnUndoKilledAtAnyStepLeavesFileAndRecordAgreeing) {
    struct Case {
        std::string step, change;
        bool undone;
    };
    // The journal step comes before the file is touched, so a kill there leaves the change
    // accepted. From "undo-restored" on the file is already back, and settling completes the
    // record instead.
    for (const auto& [step, change, undone] : std::vector<Case>{{"undo-journal", "c1", false},
                                                                {"undo-journal", "c2", false},
                                                                {"undo-restored", "c1", true},
                                                                {"undo-restored", "c2", true},
                                                                {"undo-saved", "c1", true},
                                                                {"undo-saved", "c2", true}}) {
        SCOPED_TRACE(step + " " + change);
        pt::ApplyWorld w;
        pt::write_file(w.site / "a.html", "old");
        std::string id = w.propose({{"c1", "a.html", "modify", "new"}, {"c2", "n/b.html", "create", "made"}});
        ASSERT_TRUE(w.apply(id, {accept("c1"), accept("c2")}));
        // c1 restores old bytes and c2 removes a file, so the two follow different branches in the
        // checks below.
        bool modify = change == "c1";
        fs::path file = w.site / (modify ? "a.html" : "n/b.html");
        int code = in_child([&] {
            ::setenv("PELLORA_VISIBILITY_CRASH_AT", step.c_str(), 1);
            return visibility_undo(*w.world.rt, "p1", id, change) ? 0 : 1;
        });
        EXPECT_EQ(code, 128 + SIGKILL);
        // What a kill inside the restore's write leaves beside the file.
        fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".pellora-0a1b2c3d");
        // Written for both changes, so that settling has a leftover to clear in each case.
        pt::write_file(temporary, "old");

        EXPECT_TRUE(settle_apply_journal(w.world.data.path(), "p1"));
        EXPECT_FALSE(fs::exists(w.vis / "apply.json"));
        EXPECT_FALSE(fs::exists(temporary));
        // Changes are stored in the order they were proposed: c1 at index 0, c2 at index 1.
        json stored = w.stored(id)["changes"][modify ? 0 : 1];
        EXPECT_EQ(stored["state"], undone ? "undone" : "accepted");
        if (undone) {
            EXPECT_TRUE(stored["undoneAt"].is_number());
            if (modify) {
                EXPECT_EQ(pt::read_file(file), "old");
                // The original may go only once the undo is recorded.
                EXPECT_FALSE(fs::exists(w.vis / "originals" / id / "c1"));
            } else {
                EXPECT_FALSE(fs::exists(file));
            }
            // The completed undo counts as done, so a second one is refused like after an ordinary
            // undo.
            EXPECT_EQ(visibility_undo(*w.world.rt, "p1", id, change).error().code, "undo_unavailable");
        } else {
            EXPECT_EQ(pt::read_file(file), modify ? "new" : "made");
            auto again = visibility_undo(*w.world.rt, "p1", id, change);
            ASSERT_TRUE(again) << again.error().message;
        }
        // The other change is untouched either way.
        EXPECT_EQ(w.stored(id)["changes"][modify ? 1 : 0]["state"], "accepted");
    }
}

// When the restored change can't be recorded at settling either, what apply
// wrote goes back, so folder and record still agree and undo works later.
TEST(VisibilityApply, AnUndoCutShortThatCantBeRecordedIsTakenBack) {
    pt::ApplyWorld w;
    pt::write_file(w.site / "a.html", "old");
    std::string id = w.propose({{"c1", "a.html", "modify", "new"}});
    ASSERT_TRUE(w.apply(id, {accept("c1")}));
    int code = in_child([&] {
        ::setenv("PELLORA_VISIBILITY_CRASH_AT", "undo-restored", 1);
        return visibility_undo(*w.world.rt, "p1", id, "c1") ? 0 : 1;
    });
    EXPECT_EQ(code, 128 + SIGKILL);
    // The kill came after the restore and before the save: the folder says undone, the record
    // still says accepted.
    EXPECT_EQ(pt::read_file(w.site / "a.html"), "old");
    // Under the limit the small site file can be written, but the proposal can't be saved.
    // Settling therefore can't finish the undo and goes the other way, writing "new" again.
    code = in_child_writing_small_files([&] { return settle_apply_journal(w.world.data.path(), "p1") ? 0 : 1; });
    // Settling still reports true, because it brought folder and record into agreement.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pt::read_file(w.site / "a.html"), "new");
    EXPECT_EQ(w.stored(id)["changes"][0]["state"], "accepted");
    EXPECT_TRUE(fs::exists(w.vis / "originals" / id / "c1"));
    // Runs in the parent, without the limit, and succeeds because the original was kept.
    ASSERT_TRUE(visibility_undo(*w.world.rt, "p1", id, "c1"));
    EXPECT_EQ(pt::read_file(w.site / "a.html"), "old");
}

// An edit saved after undo's check (here: while its journal is written)
// is found again at the rename itself, for a restored and a removed file.
TEST(VisibilityApply, UndoKeepsAnEditSavedBetweenItsCheckAndItsRestore) {
    struct Case {
        const char* op;
        std::string file;
    };
    // Restoring replaces a file and undoing a creation removes one, so both have to notice the
    // edit.
    for (const Case& c : {Case{"modify", "a.html"}, Case{"create", "new.html"}}) {
        SCOPED_TRACE(c.op);
        pt::ApplyWorld w;
        pt::write_file(w.site / "a.html", "a");
        std::string id = w.propose({{"c1", c.file, c.op, "A"}});
        ASSERT_TRUE(w.apply(id, {accept("c1")}));
        // The callback runs inside undo at its journal step, after undo's own check and before the
        // rename, which places the edit exactly in that gap.
        watch_steps([&](std::string_view step) {
            if (step == "undo-journal") pt::write_file(w.site / c.file, "the person's edit");
        });
        auto undone = visibility_undo(*w.world.rt, "p1", id, "c1");
        // Cleared before the assertions: the callback refers to `w` and `c`, and a failed ASSERT
        // would leave it installed after both are gone.
        watch_steps({});
        ASSERT_FALSE(undone);
        EXPECT_EQ(undone.error().code, "outside_edit");
        EXPECT_EQ(undone.error().message, c.file + " changed after pellora wrote it, so Undo would lose that edit. Nothing "
                                                   "was changed; edit the file yourself.");
        EXPECT_EQ(pt::read_file(w.site / c.file), "the person's edit");
        EXPECT_EQ(w.stored(id)["changes"][0]["state"], "accepted");
        EXPECT_FALSE(fs::exists(w.vis / "apply.json"));
        std::vector<std::string> names;
        // Lists the whole folder, so a temporary file left by the abandoned undo would show up as
        // an extra name.
        for (const auto& entry : fs::directory_iterator(w.site)) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        std::vector<std::string> expected = {"a.html"};
        if (c.file != "a.html") expected.push_back(c.file);
        EXPECT_EQ(names, expected);

        // Put back as pellora wrote it, the change can be undone.
        pt::write_file(w.site / c.file, "A");
        ASSERT_TRUE(visibility_undo(*w.world.rt, "p1", id, "c1"));
        // After undo the modified a.html is still there with its old text, while the created
        // new.html is gone.
        EXPECT_EQ(fs::exists(w.site / c.file), c.file == "a.html");
    }
}

// A site file larger than pellora reads whole is never kept as an original
// cut short: apply refuses it and writes nothing.
TEST(VisibilityApply, AFileOverTheSizeCapIsRefusedWholeAndNothingIsWritten) {
    pt::ApplyWorld w;
    // One byte over the limit: 64 × 1,048,576 + 1 = 67,108,865.
    const std::string big((64u << 20) + 1, 'x');
    pt::write_file(w.site / "big.html", big);
    // The fixture hashes the whole file for the base, so the base is right and the size is what
    // stops the apply.
    std::string id = w.propose({{"c1", "big.html", "modify", "small"}});
    auto applied = w.apply(id, {accept("c1")});
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().message.find("larger than 64 MiB"), std::string::npos) << applied.error().message;
    EXPECT_EQ(fs::file_size(w.site / "big.html"), big.size());
    // No partial original may remain: a later undo would restore a shortened file from it.
    EXPECT_FALSE(fs::exists(w.vis / "originals" / id / "c1"));
    EXPECT_EQ(w.stored(id)["changes"][0]["state"], "pending");
}
