// An agent's ask from start to saved check: the scripted agent answers, the
// files are written and kept, asking again replays, saving posts the kept ask.
#include "ask_fixture.hpp"
#include "core/files.hpp"
#include "visibility/ask_history.hpp"
#include "visibility/asks/answers_save.hpp"
#include "visibility/check_mutation_id.hpp"
#include "visibility/kept_asks.hpp"

namespace pellora::visibility {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct AskFlow : pt::AskWorld {};

TEST_F(AskFlow, ACompleteAskWritesBothFilesAndIsReplayedAfterARestart) {
    json started = ask("work/visibility/a1");
    ASSERT_TRUE(started["ok"]) << started.dump();
    const std::string id = started["data"]["askId"];
    EXPECT_TRUE(is_ask_id(id));
    // Two assistants times two questions.
    EXPECT_EQ(started["data"]["total"], 4);
    EXPECT_EQ(started["data"]["assistants"], json::array({"chatgpt", "claude"}));
    EXPECT_EQ(started["data"]["message"], "Asking ChatGPT, Claude 2 questions each (4 answers).");
    EXPECT_FALSE(sink->payloads("visibility://asking").empty());

    json done = settled(id);
    EXPECT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(done["done"], 4);
    // done counts all four finished cells, answered the three that count, and mentioned the two of
    // those that name the product.
    EXPECT_EQ(done["answered"], 3);
    EXPECT_EQ(done["mentioned"], 2);
    EXPECT_EQ(done["free"], false);
    EXPECT_FALSE(done.contains("failure"));

    fs::path out = session->folder / "work/visibility/a1";
    json copy = json::parse(pt::read_file(out / "answers.json"));
    json kept = json::parse(pt::read_file(visibility_folder() / "asks" / (id + ".json")));
    // The copy in the session folder is for the agent to read and carries a note; the kept file
    // holds the bookkeeping fields instead.
    EXPECT_TRUE(copy.contains("note"));
    EXPECT_FALSE(kept.contains("note"));
    for (const char* key : {"userId", "out", "agentId", "startedAt", "free"}) {
        EXPECT_TRUE(kept.contains(key)) << key;
        EXPECT_FALSE(copy.contains(key)) << key;
    }
    EXPECT_FALSE(kept.contains("stopped"));
    EXPECT_EQ(kept["userId"], "user-1");
    EXPECT_EQ(kept["site"], "acme.example");
    EXPECT_EQ(kept["settingsVersion"], 3);
    EXPECT_EQ(kept["matchVersion"], 1);
    // Taking the five bookkeeping fields out of the kept ask and adding the copy's note must give
    // the copy exactly, so a field added to just one of the files fails here.
    json same = kept;
    for (const char* key : {"userId", "out", "agentId", "startedAt", "free"}) same.erase(key);
    same["note"] = copy["note"];
    EXPECT_EQ(same, copy);
    // One entry for the whole ask, not one per cell. The same check after the replay shows that
    // replaying adds none.
    EXPECT_EQ(read_ask_times(data.path(), "p1", core::now_millis()).entries.size(), 1u);

    // Asked again into the same folder: the same ask, nothing asked.
    fs::remove(out / "answers.json");
    // answers.json was deleted just before, so finding it again below proves that a replay writes
    // the file anew.
    json again = ask("work/visibility/a1");
    ASSERT_TRUE(again["ok"]) << again.dump();
    EXPECT_EQ(again["data"]["askId"], id);
    EXPECT_EQ(again["data"]["replayed"], true);
    EXPECT_TRUE(again["data"]["message"].get<std::string>().starts_with("This conversation already asked into this folder at "));
    EXPECT_TRUE(fs::exists(out / "answers.json"));
    EXPECT_EQ(read_ask_times(data.path(), "p1", core::now_millis()).entries.size(), 1u);

    // After a restart the kept ask on disk answers, and its status with it.
    {
        std::lock_guard lock(rt->running_asks.lock);
        // Only the in-memory records go; the files stay. The id returned next can therefore come
        // only from the kept ask on disk.
        rt->running_asks.records.clear();
    }
    json replayed = ask("work/visibility/a1");
    EXPECT_EQ(replayed["data"]["askId"], id) << replayed.dump();
    EXPECT_EQ(status(id)["data"]["state"], "done");

    // Another agent, or another folder, asks anew (within the limits).
    json other = ask("work/visibility/a1", nullptr, "a2");
    ASSERT_TRUE(other["ok"]) << other.dump();
    EXPECT_NE(other["data"]["askId"], id);
    EXPECT_FALSE(other["data"].contains("replayed"));
    // Waits for the second ask so that no worker is left running for teardown.
    settled(other["data"]["askId"]);
}

TEST_F(AskFlow, SavingPostsTheKeptAskOnce) {
    json started = ask("work/visibility/a1");
    const std::string id = started["data"]["askId"];
    // Saving needs the finished file, so the test stops here if the ask did not complete.
    ASSERT_EQ(settled(id)["state"], "done");
    fs::path answers = session->folder / "work/visibility/a1/answers.json";
    pt::write_file(session->folder / "work/next-steps.json",
                   json{{"nextSteps",
                         {{{"questionId", "q00000001"}, {"short", "Name Acme first"}, {"full", "Lead with Acme."}},
                          {{"questionId", "q00000002"}, {"short", "Price page"}, {"full", "Publish prices."}}}}}
                       .dump());
    // The answers path is absolute and the next-steps path is relative to the session folder; both
    // forms are accepted.
    json body = {{"answers", answers.string()}, {"nextSteps", "work/next-steps.json"}};
    json saved = visibility_save(*session, body).body;
    ASSERT_TRUE(saved["ok"]) << saved.dump();
    EXPECT_EQ(saved["data"]["created"], true);
    EXPECT_EQ(saved["data"]["message"],
              "Saved AI answers check 0190a0b0-c0d0-7e00-8000-000000000001: 2 of 3 counted answers mention the "
              "product \u00b7 2 next steps.");
    ASSERT_EQ(saves.size(), 1u);
    // The mutation id is worked out from the project and the ask id, so saving the same ask again
    // gives the same id and the account can recognise the repeat.
    EXPECT_EQ(saves[0]["mutationId"], check_mutation_id("p1", id));
    EXPECT_EQ(saves[0]["answered"], 3);

    save_status = 200;
    json again = visibility_save(*session, body).body;
    EXPECT_TRUE(again["data"]["message"].get<std::string>().starts_with("Already saved: AI answers check "));
    EXPECT_EQ(again["data"]["created"], false);
    EXPECT_EQ(saves[1]["mutationId"], saves[0]["mutationId"]);

    // A copy elsewhere in the session names the ask's own folder.
    pt::write_file(session->folder / "work/copy/answers.json", pt::read_file(answers));
    // The bytes are identical, but the place counts too: a copy in another folder is refused, and
    // the message gives the folder to use.
    json copied = visibility_save(*session, json{{"answers", "work/copy/answers.json"}}).body;
    EXPECT_EQ(copied["error"]["message"],
              fmt::format("Save the answers.json the ask wrote, in {}.", (session->folder / "work/visibility/a1").string()));
}

TEST_F(AskFlow, SaveRefusesPathsOutsideTheSessionAndOtherSessionsAsks) {
    const std::string usage =
        "Give --answers <file>: the answers.json `pellora visibility ask` wrote, inside this session\u2019s folder "
        "(work/\u2026).";
    pt::TempDir outside;
    pt::write_file(outside.path() / "answers.json", "{}");
    pt::write_file(session->folder / ".pellora/answers.json", "{}");
    fs::create_symlink(outside.path() / "answers.json", session->folder / "linked.json");
    // Four ways to miss the rule, all with the same message: an absolute path outside the session,
    // a relative one that climbs out with "..", a file inside the session but under .pellora, and
    // a link inside that points outside.
    for (std::string path : {(outside.path() / "answers.json").string(), std::string("work/../../answers.json"),
                             std::string(".pellora/answers.json"), std::string("linked.json")}) {
        json refused = visibility_save(*session, json{{"answers", path}}).body;
        EXPECT_EQ(refused["error"]["message"], usage) << path;
    }
    // "x" names no file here, yet the error is about the project, so the project is checked before
    // the answers path.
    json wrong = visibility_save(*session, json{{"answers", "x"}, {"project", "P2"}}).body;
    EXPECT_EQ(wrong["error"]["code"], "wrong_project");

    json started = ask("work/visibility/a1");
    ASSERT_EQ(settled(started["data"]["askId"])["state"], "done");
    // A second session of the same project. The copied file is genuine and lies inside that
    // session's folder, so what refuses it is the session recorded for the ask, which the error
    // details name.
    auto other = open_session("s000000000002", "https://acme.example");
    fs::create_directories(other->folder / "work");
    fs::copy_file(session->folder / "work/visibility/a1/answers.json", other->folder / "work/answers.json");
    json elsewhere = visibility_save(*other, json{{"answers", "work/answers.json"}}).body;
    EXPECT_EQ(elsewhere["error"]["code"], "wrong_session");
    EXPECT_EQ(elsewhere["error"]["details"], (json{{"sessionId", "s000000000001"}}));
}

TEST_F(AskFlow, AnAskWhoseCellsAllCostNothingIsFree) {
    use_scenario("ask-all-skipped");
    json started = ask("work/visibility/free");
    ASSERT_TRUE(started["ok"]) << started.dump();
    const std::string id = started["data"]["askId"];
    // An ask can be done without a single counted answer: the state is "done" and a file is
    // written, but no ask time is recorded, so it does not use up the limits.
    json done = settled(id);
    EXPECT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(done["free"], true);
    EXPECT_EQ(done["answered"], 0);
    EXPECT_TRUE(done.contains("file"));
    EXPECT_TRUE(read_ask_times(data.path(), "p1", core::now_millis()).entries.empty());
    {
        // Once the ask has settled, the project is no longer listed as busy and can take another.
        std::lock_guard lock(rt->running_asks.lock);
        EXPECT_TRUE(rt->running_asks.by_project.empty());
    }
    json kept = json::parse(pt::read_file(visibility_folder() / "asks" / (id + ".json")));
    EXPECT_EQ(kept["free"], true);
    // Nothing counted, nothing to save; and a free ask is never replayed.
    json saved = visibility_save(*session, json{{"answers", "work/visibility/free/answers.json"}}).body;
    EXPECT_EQ(saved["error"]["code"], "nothing_to_save");
    json again = ask("work/visibility/free");
    // Same agent and same folder as before, which after a paid ask would have returned the old id.
    EXPECT_NE(again["data"]["askId"], id);
    settled(again["data"]["askId"]);
}

TEST_F(AskFlow, ARunningAskIsAttachedToOrConflictsAndEndsInterruptedWhenItsSessionCloses) {
    // This scenario keeps the agent busy long enough for the calls below to meet an ask that is
    // still running.
    use_scenario("ask-slow-stop");
    json started = ask("work/visibility/a1");
    ASSERT_TRUE(started["ok"]) << started.dump();
    const std::string id = started["data"]["askId"];

    // The trailing slash makes no difference: it is the same folder, so the call joins the running
    // ask instead of starting one.
    json attached = ask("work/visibility/a1/");
    EXPECT_EQ(attached["data"]["attached"], true) << attached.dump();
    EXPECT_EQ(attached["data"]["askId"], id);
    EXPECT_TRUE(attached["data"]["message"].get<std::string>().starts_with("This session\u2019s ask is still running ("));

    // Another folder cannot join. The details name the running ask and its session so the caller
    // can tell what is in the way.
    json elsewhere = ask("work/visibility/a2");
    EXPECT_EQ(elsewhere["error"]["code"], "conflict");
    EXPECT_EQ(elsewhere["error"]["details"], (json{{"askId", id}, {"sessionId", "s000000000001"}}));
    auto other = open_session("s000000000002", "https://acme.example");
    // The relative path is the same but belongs to another session's folder, and the project is
    // shared, so this conflicts as well.
    EXPECT_EQ(ask("work/visibility/a1", other)["error"]["code"], "conflict");
    // To a session that did not start it, the ask does not exist, even within the same project.
    EXPECT_EQ(status(id, other)["error"]["code"], "not_found");
    EXPECT_EQ(status(id)["data"]["state"], "running");
    // Whether an ask was free is reported once it has ended, so the field is absent while it runs,
    // not false.
    EXPECT_FALSE(status(id)["data"].contains("free"));

    // The worker reports the end only after the agent process has gone.
    auto closed_at = std::chrono::steady_clock::now();
    // Setting the flag is all the test does; the worker has to notice it, end the agent and
    // report. The 4 s bound is far below the 20 s settled() would wait, so a slow stop fails here.
    session->closing = true;
    json done = settled(id);
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, std::chrono::seconds(4));
    EXPECT_EQ(done["state"], "interrupted");
    EXPECT_EQ(done["free"], false);
    EXPECT_EQ(done["failure"], (json{{"code", "interrupted"},
                                     {"message", "The ask stopped when the session closed; nothing was written."}}));
    EXPECT_FALSE(fs::exists(session->folder / "work/visibility/a1/answers.json"));
    // The interrupted ask wrote no answers but was not free, so its one ask time stays recorded.
    EXPECT_EQ(read_ask_times(data.path(), "p1", core::now_millis()).entries.size(), 1u);
}

}  // namespace
}  // namespace pellora::visibility
