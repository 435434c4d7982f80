// The ask start's checks, in their order, before anything is paid for.
#include <fcntl.h>
#include <sys/stat.h>

#include "ask_fixture.hpp"
#include "core/files.hpp"
#include "visibility/ask_history.hpp"
#include "visibility/asks/website.hpp"

namespace pellora::visibility {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct AskStart : pt::AskWorld {
    // Reduces an answer to "ok" or its error code, so a check can be named in one line.
    std::string code_of(const json& answer) { return answer["ok"] == true ? "ok" : answer["error"]["code"].get<std::string>(); }
    // An ask leaves traces in three places: the list of records, the project's entry and
    // asks.json. All three must be untouched after a refusal. It takes the lock itself, so don't
    // call it while holding that lock.
    bool nothing_recorded() {
        std::lock_guard lock(rt->running_asks.lock);
        return rt->running_asks.records.empty() && rt->running_asks.by_project.empty() &&
               !fs::exists(visibility_folder() / "asks.json");
    }
};

TEST(Website, TheAddressAsAskedAndTheHostLookedFor) {
    struct Case {
        std::string given;
        std::optional<std::string> url, host;
    } cases[] = {
        {"acme.example ", "https://acme.example", "acme.example"},
        {"HTTPS://www.Acme.Example./Pricing", "HTTPS://www.Acme.Example./Pricing", "acme.example"},
        {"http://shop.acme.example:8080/x", "http://shop.acme.example:8080/x", "shop.acme.example"},
        {"ftp://acme.example", std::nullopt, std::nullopt},
        {"acme .example", std::nullopt, std::nullopt},
        {"acme\u00a0example.com", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto site = normalise_website(c.given);
        EXPECT_EQ(site ? std::optional(site->url) : std::nullopt, c.url) << c.given;
        EXPECT_EQ(site ? std::optional(site->host) : std::nullopt, c.host) << c.given;
    }
}

// Each stage puts right what the one before it refused, so the next error shows which check comes
// after: paths, website, sidecar, chosen assistants, then the settings. Moving a stage changes
// which error comes back.
TEST_F(AskStart, EachCheckInItsOrder) {
    pt::TempDir outside;
    json questions_outside = visibility_ask(session, "a1", json{{"out", "work/a"}, {"questions", outside.path().string()}}).body;
    EXPECT_EQ(questions_outside["error"]["message"], "Give --out <folder> inside this session\u2019s folder (work/\u2026).");
    EXPECT_EQ(code_of(ask("")), "usage");
    EXPECT_EQ(code_of(ask("../elsewhere")), "usage");
    EXPECT_EQ(code_of(ask(".pellora/a")), "usage");

    // A second session, because the website belongs to the session; the first one keeps its usable
    // address for the later stages.
    auto no_site = open_session("s000000000002", "ftp://acme.example");
    EXPECT_EQ(code_of(ask("work/a", no_site)), "no_website");

    ::setenv("PELLORA_AGENT_SIDECAR", "/nonexistent/pellora-agent", 1);
    EXPECT_EQ(code_of(ask("work/a")), "no_sidecar");
    // Makes the sidecar available again; otherwise the stages below would stop at no_sidecar.
    use_scenario("ask-complete");

    choose({});
    json none = ask("work/a");
    EXPECT_EQ(none["error"]["message"],
              "No assistants are chosen for this project. The person picks them in Visibility \u2192 AI answers.");
    EXPECT_EQ(none["error"]["details"], (json{{"assistants", json::array()}}));
    choose({"deepseek"});
    json unavailable = ask("work/a");
    EXPECT_EQ(unavailable["error"]["code"], "no_provider");
    EXPECT_EQ(unavailable["error"]["details"]["assistants"][0]["id"], "deepseek");
    // Back to assistants that can be asked, so that the next refusal comes from the settings.
    choose({"chatgpt", "claude"});

    settings = json{{"version", 2}};
    EXPECT_EQ(code_of(ask("work/a")), "no_questions");
    sink->deliver = nullptr;  // the window isn't there to answer
    json unanswered = ask("work/a");
    // The settings still lack questions, but with no reply to read them from, the failure is about
    // the account and not no_questions.
    EXPECT_EQ(unanswered["error"]["code"], "account_unavailable");
    EXPECT_EQ(unanswered["error"]["status"], 503);
    EXPECT_TRUE(nothing_recorded());
    // Even the parent of the out folder must be missing: none of the refusals above may create
    // folders.
    EXPECT_FALSE(fs::exists(session->folder / "work"));
}

TEST_F(AskStart, BothLimitsSayWhenToRetry) {
    // The ask runs on the real clock here, so waits are compared within 5 seconds. `nextAt` can
    // still be exact, because it is worked out from the stored times.
    std::uint64_t now = core::now_millis();
    // Three other sessions fill the day. The oldest ask is 23 hours old (82'800'000 ms), so room
    // opens in one hour, 3600 seconds.
    pt::write_file(visibility_folder() / "asks.json",
                   render_asks_file({{now - 3'600'000, "sA"}, {now - 7'200'000, "sB"}, {now - 82'800'000, "sC"}}));
    json day = ask("work/a");
    EXPECT_EQ(day["error"]["code"], "limit_reached") << day.dump();
    EXPECT_EQ(day["error"]["status"], 429);
    EXPECT_EQ(day["error"]["details"]["bound"], "day");
    EXPECT_EQ(day["error"]["details"]["nextAt"], now - 82'800'000 + 86'400'000);
    EXPECT_NEAR(day["error"]["retry_after_seconds"].get<double>(), 3600, 5);
    EXPECT_TRUE(day["error"]["message"].get<std::string>().ends_with(" UTC."));
    EXPECT_FALSE(fs::exists(session->folder / "work/a"));

    // Both limits are reached at once: three asks in the last day, and three by this session in
    // the last 7 days. The session's is reported, and its oldest ask, 3 days old, leaves in 4
    // days.
    pt::write_file(visibility_folder() / "asks.json",
                   render_asks_file({{now - 3 * 86'400'000ull, session->id},
                                     {now - 2 * 86'400'000ull, session->id},
                                     {now - 3'600'000, session->id},
                                     {now - 60'000, "sB"},
                                     {now - 30'000, "sC"}}));
    json week = ask("work/a");
    EXPECT_EQ(week["error"]["details"]["bound"], "session");
    EXPECT_NEAR(week["error"]["retry_after_seconds"].get<double>(), 4 * 86'400, 5);
}

TEST_F(AskStart, TheOutFolderIsCheckedBeforeAnythingIsMade) {
    pt::write_file(session->folder / "work/file", "x");
    json file = ask("work/file");
    EXPECT_EQ(file["error"]["message"],
              fmt::format("--out {} is a file, not a folder. Nothing was asked.", (session->folder / "work/file").string()));

    // A link that would lead the folders out of the session: nothing is
    // made outside, and nothing is asked.
    pt::TempDir outside;
    // The link's target doesn't exist yet, so making the folders by following it would create
    // "made" outside the session. The check has to see through the link before any folder is made.
    fs::create_symlink(outside.path() / "made", session->folder / "work/away");
    json away = ask("work/away/a1");
    EXPECT_EQ(away["error"]["code"], "usage") << away.dump();
    EXPECT_TRUE(away["error"]["message"].get<std::string>().ends_with(" Nothing was asked."));
    EXPECT_FALSE(fs::exists(outside.path() / "made"));

    // Creates a folder under the name the answers file needs. It is found before asking, so no
    // paid answers end up with nowhere to go.
    fs::create_directories(session->folder / "work/in-the-way/answers.json");
    json in_the_way = ask("work/in-the-way");
    EXPECT_EQ(in_the_way["error"]["message"],
              fmt::format("{} is in the way: the answers can only replace a file there. Nothing was asked.",
                          (session->folder / "work/in-the-way/answers.json").string()));
    EXPECT_TRUE(nothing_recorded());
}

TEST_F(AskStart, AFailedRecordLeavesTheAskUnstarted) {
    // A folder where asks.json goes reads as a damaged history of two days
    // ago (no limit reached), and the rename over it fails.
    pt::write_file(visibility_folder() / "asks.json" / "inside", "x");
    // The time is set after the file inside is written, which would otherwise leave the folder
    // dated today. The damaged history would then fill the day, and the ask would stop at the
    // limit before reaching the write.
    timespec old[2];
    old[0].tv_sec = old[1].tv_sec = static_cast<time_t>(core::now_millis() / 1000 - 2 * 86'400);
    old[0].tv_nsec = old[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, (visibility_folder() / "asks.json").c_str(), old, 0), 0);
    json failed = ask("work/a");
    EXPECT_EQ(failed["error"]["code"], "internal") << failed.dump();
    EXPECT_TRUE(failed["error"]["message"].get<std::string>().starts_with("Couldn\u2019t record the ask: "));
    // The lists are checked directly instead of through nothing_recorded(), which also wants
    // asks.json to be absent, and here a folder stands in its place.
    std::lock_guard lock(rt->running_asks.lock);
    EXPECT_TRUE(rt->running_asks.records.empty());
    // An entry left behind would go on naming an ask for this project that never started.
    EXPECT_TRUE(rt->running_asks.by_project.empty());
}

}  // namespace
}  // namespace pellora::visibility
