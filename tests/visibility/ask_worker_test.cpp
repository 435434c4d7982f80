// The ask worker's outcomes with the scripted agent: stopped early with
// answers kept, no match version, a crash, and the free rule.
#include "ask_fixture.hpp"
#include "core/clock.hpp"
#include "providers/agent_program.hpp"
#include "visibility/ask_history.hpp"
#include "visibility/asks/ask_worker.hpp"
#include "visibility/asks/assistant_choices.hpp"

namespace pellora::visibility {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives ask_worker directly with a hand-built AskWork, so once run returns, the outcome can be
// read at once without waiting for another thread.
struct Worker : pt::AskWorld {
    int runs = 0;

    // Runs one ask of chatgpt and claude on this thread, as the ask start
    // would hand it over, with the given time limit.
    std::shared_ptr<sessions::AskRecord> run(std::chrono::milliseconds limit, const fs::path& out = "work/a1") {
        auto record = std::make_shared<sessions::AskRecord>();
        // Counting up keeps the ids apart when one test runs two asks: the first is
        // ask0000000000000001, the second ends in 2, and progress looks an ask up by this id.
        record->ask_id = fmt::format("ask{:016x}", ++runs);
        record->project_id = "p1";
        record->session_id = session->id;
        record->agent_id = "a1";
        record->user_id = "user-1";
        record->out = session->folder / out;
        record->site_url = "https://acme.example";
        record->question_count = 2;
        // Two questions put to two assistants make four cells.
        record->total = 4;
        record->started_at = core::now_millis();
        record->settings_version = 3;
        record->progress.assistants = {{"chatgpt", 0}, {"claude", 0}};
        EXPECT_TRUE(record_ask(record->started_at));
        {
            // The lock covers both the project's slot and the record list, and the block ends
            // before ask_worker runs on this same thread, so the worker never starts with the lock
            // still held by its caller.
            std::lock_guard lock(rt->running_asks.lock);
            rt->running_asks.by_project["p1"] = record->ask_id;
            rt->running_asks.records.push_back(record);
        }
        AskWork work;
        work.rt = rt;
        work.ask.record = record;
        work.ask.session = session;
        work.ask.data_dir = data.path();
        // Only these two are kept, so that the choices match the assistants listed in progress and
        // the total of 4.
        for (auto& choice : current_assistants(*rt, providers::find_agent_sidecar()))
            if (choice.id == "chatgpt" || choice.id == "claude") work.ask.choices.push_back(choice);
        // Dereferenced without a check, so the fixture's questions must stay valid settings;
        // likewise the agent program below must be found.
        work.ask.settings = *check_answers_settings(pt::two_questions(), "Acme");
        work.ask.site = "acme.example";
        work.ask.asked_at = iso_text(record->started_at);
        work.job = {{"op", "ask"}};
        work.program = *providers::find_agent_sidecar();
        work.time_limit = limit;
        ask_worker(std::move(work));
        return record;
    }
    // Writes back the entries that read_ask_times returns together with the new one, since the
    // file is replaced as a whole.
    bool record_ask(std::uint64_t at) {
        auto entries = read_ask_times(data.path(), "p1", at).entries;
        entries.push_back({at, session->id});
        pt::write_file(visibility_folder() / "asks.json", render_asks_file(entries));
        return true;
    }
    // Goes through the fixture's status answer rather than the record's fields, so the tests see
    // what a caller asking by id would see.
    json progress(const sessions::AskRecord& record) { return status(record.ask_id)["data"]; }
};

TEST_F(Worker, ATimeoutAfterTwoAnswersKeepsThem) {
    use_scenario("ask-two-then-timeout");
    // The limit has to leave the scripted agent time for two answers and still run out before the
    // agent ends.
    auto record = run(1500ms);
    json done = progress(*record);
    EXPECT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(done["failure"]["code"], "timeout");
    EXPECT_EQ(done["failure"]["message"],
              "The pellora agent took too long and was stopped. The answers that came back before that are kept.");
    EXPECT_EQ(done["free"], false);
    // Every cell counts as done once the ask has ended, although only two came back, as the size
    // of cells below shows.
    EXPECT_EQ(done["done"], 4);
    json copy = json::parse(pt::read_file(session->folder / "work/a1/answers.json"));
    // The same failure object appears as "failure" in the status and as "stopped" in the file.
    EXPECT_EQ(copy["stopped"], done["failure"]);
    // Without reports both assistants are "limited" by the cells they answered.
    EXPECT_EQ(copy["assistants"][0]["state"], "limited");
    EXPECT_EQ(copy["assistants"][0]["asked"], 1);
    EXPECT_EQ(copy["assistants"][0]["reason"], "provider_error");
    EXPECT_EQ(copy["cells"].size(), 2u);
    std::lock_guard lock(rt->running_asks.lock);
    // The project's slot must be free again after a timeout.
    EXPECT_TRUE(rt->running_asks.by_project.empty());
}


TEST_F(Worker, NoMatchVersionOrACrashEndsAsTheJobDid) {
    use_scenario("ask-no-match-version");
    // The limit is generous here, so the scenario's own ending decides the outcome and not the
    // clock.
    json failed = progress(*run(20s));
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["failure"], (json{{"code", "provider_error"}, {"message", "The pellora agent ended without a result."}}));
    // Has to be checked before the crash run, which uses the same folder and does leave an
    // answers.json there.
    EXPECT_FALSE(fs::exists(session->folder / "work/a1/answers.json"));

    use_scenario("ask-crash");
    json crashed = progress(*run(20s));
    // With an answer already in, a crash ends as "done" plus a failure; the run above, with
    // nothing to keep, ends as "failed".
    EXPECT_EQ(crashed["state"], "done") << crashed.dump();
    EXPECT_EQ(crashed["failure"]["code"], "provider_error");
    EXPECT_TRUE(crashed["failure"]["message"].get<std::string>().ends_with(" The answers that came back before that are kept."));
    // The answer is kept, but a "limited" assistant's answers don't count.
    json copy = json::parse(pt::read_file(session->folder / "work/a1/answers.json"));
    EXPECT_EQ(copy["cells"].size(), 1u);
    EXPECT_EQ(crashed["answered"], 0);
}

// A folder name that isn't UTF-8 reaches the files with its bad bytes
// replaced; writing them must not end the worker's thread (and the app).
TEST_F(Worker, AnOutFolderThatIsNotUtf8IsWrittenWithItsBadBytesReplaced) {
    use_scenario("ask-complete");
    const fs::path out = "work/\xff\xfe-answers";
    json done = progress(*run(20s, out));
    EXPECT_EQ(done["state"], "done") << done.dump();
    // The folder on disk keeps its raw bytes; only the text inside the JSON files has them
    // replaced.
    json copy = json::parse(pt::read_file(session->folder / out / "answers.json"));
    EXPECT_TRUE(copy["cells"].is_array());
    auto kept = fs::directory_iterator(visibility_folder() / "asks");
    // Stops the test before an end iterator would be dereferenced.
    ASSERT_NE(kept, fs::directory_iterator());
    json record = json::parse(pt::read_file(kept->path()));
    // Each bad byte becomes its own U+FFFD, which is EF BF BD in UTF-8, so two bytes give two of
    // them.
    EXPECT_NE(record.dump().find("\xEF\xBF\xBD\xEF\xBF\xBD-answers"), std::string::npos) << record.dump();
}

TEST(FreeRule, OnlyRefusalsThatCostNothing) {
    // Leaves "error" out when no kind is given, as for skipped and answered cells.
    auto cell = [](std::string state, std::string kind = "") {
        json c = {{"state", state}};
        if (!kind.empty()) c["error"] = {{"kind", kind}};
        return c;
    };
    EXPECT_TRUE(ask_is_free({}));
    EXPECT_TRUE(ask_is_free({cell("skipped"), cell("error", "key_rejected"), cell("error", "no_web_search")}));
    // One timeout is enough to make the whole ask count, even beside a skipped cell.
    EXPECT_FALSE(ask_is_free({cell("skipped"), cell("error", "timeout")}));
    EXPECT_FALSE(ask_is_free({cell("answered")}));
    // A cell without a state isn't taken for a free one.
    EXPECT_FALSE(ask_is_free({json{{"assistantId", "chatgpt"}}}));
}

TEST(FinishedRecords, TwentyStayBesideTheRunningOnes) {
    sessions::RunningAsks asks;
    for (int i = 0; i < 22; ++i) {
        auto record = std::make_shared<sessions::AskRecord>();
        record->ask_id = fmt::format("ask{:016x}", i);
        asks.records.push_back(record);
    }
    asks.by_project["p1"] = asks.records[0]->ask_id;  // the oldest still runs
    prune_finished_asks(asks);
    // Of 22 records, number 0 runs and 21 are finished. Twenty finished ones stay, so only number
    // 1, the oldest finished, goes: 20 + 1 = 21, and number 2 moves up to index 1.
    ASSERT_EQ(asks.records.size(), 21u);
    EXPECT_EQ(asks.records[0]->ask_id, fmt::format("ask{:016x}", 0));
    EXPECT_EQ(asks.records[1]->ask_id, fmt::format("ask{:016x}", 2));
}

}  // namespace
}  // namespace pellora::visibility
