// The development backend's visibility routes: AI answers settings with
// their version, and saved snapshots (AI answers checks and site audits).
#include <functional>

#include "routes_fixture.hpp"

using pellora::testing::Answer;
using pellora::testing::RoutesTest;
using nlohmann::json;

namespace {

// Drives the visibility routes over HTTP, as two signed-up people and as nobody. Set-up signs both
// up, creates a project owned by the first and keeps the project's route prefix, which the tests
// build their paths on. The body builders return valid snapshots, which a test posts as they are
// or spoils in one place to see which issue path comes back. Refusal tests finish by listing the
// snapshots, to show that nothing was stored.
class VisibilityRoutes : public RoutesTest {
protected:
    // The sign-up order fixes the indexes: 0 is ana, who owns the project, and 1 is bo, who must
    // not see it.
    void SetUp() override {
        RoutesTest::SetUp();
        for (const char* email : {"ana@example.com", "bo@example.com"}) people.push_back(sign_up(email));
        auto project = post("/projects", {{"name", "Acme"}}, as(0));
        // A fatal failure here keeps the test body from running, so no test works with an empty
        // base.
        ASSERT_EQ(project.status, 201) << project.body;
        base = "/projects/" + project.body["id"].get<std::string>() + "/visibility";
    }

    // The index isn't checked, so it must be 0 or 1. The token comes from that person's sign-up
    // answer.
    httplib::Headers as(int person) { return {{"Authorization", "Bearer " + people[person]["accessToken"].get<std::string>()}}; }
    // Leaving the headers out sends the request with nobody signed in.
    Answer post(const std::string& path, const json& body, httplib::Headers headers = {}) {
        return read(client->Post(path.c_str(), headers, body.dump(), "application/json"));
    }
    Answer put(const std::string& path, const json& body, httplib::Headers headers = {}) {
        return read(client->Put(path.c_str(), headers, body.dump(), "application/json"));
    }
    Answer get(const std::string& path, httplib::Headers headers = {}) { return read(client->Get(path.c_str(), headers)); }

    // The claude assistant is skipped and yet has an answered cell that mentions the name. The
    // top-level totals of 3 answered and 2 mentioned cover all three cells, while the server's
    // summary must count only chatgpt's two. Changing a cell therefore changes what the listing
    // test expects.
    static json answers_check(const std::string& mutation, const std::string& audited) {
        return {{"mutationId", mutation},
                {"kind", "ai_answers"},
                {"matchVersion", 1},
                {"siteUrl", "https://acme.example"},
                {"auditedAt", audited},
                {"sessionId", "s1"},
                {"answered", 3},
                {"mentioned", 2},
                {"answers",
                 {{"questions", {{{"id", "q00000001"}, {"text", "Best CRM?"}}, {{"id", "q00000002"}, {"text", "Cheap CRM?"}}}},
                  {"names", {"Acme"}},
                  {"competitors", {"Rival"}},
                  {"site", "acme.example"},
                  {"assistants", {{{"id", "chatgpt"}, {"state", "asked"}, {"mode", "web"}, {"searched", true}, {"auth", "key"}, {"model", "gpt-5"}},
                                  {{"id", "claude"}, {"state", "skipped"}, {"reason", "key_rejected"}}}},
                  {"cells", {{{"assistantId", "chatgpt"}, {"questionId", "q00000001"}, {"state", "answered"}, {"mentioned", true}},
                             {{"assistantId", "chatgpt"}, {"questionId", "q00000002"}, {"state", "answered"}, {"mentioned", false}},
                             {{"assistantId", "claude"}, {"questionId", "q00000001"}, {"state", "answered"}, {"mentioned", true}}}},
                  {"nextSteps", {{{"questionId", "q00000002"}, {"short", "Add a pricing page"}, {"full", "Say what it costs."}}}},
                  {"suggested", json::array()}}}};
    }
    // The seo checks are one pass and one fail of 10 points each, which matches the score of 50.
    // The only aeo check fails, and aeoScore is null to show that a missing score is accepted. The
    // passed and total counts aren't sent, because the server works them out from the checks.
    static json site_audit(const std::string& mutation) {
        return {{"mutationId", mutation},
                {"kind", "site_audit"},
                {"siteUrl", "https://acme.example"},
                {"checklistVersion", 1},
                {"seoScore", 50},
                {"aeoScore", nullptr},
                {"pages", {"https://acme.example/", "https://acme.example/pricing"}},
                {"checks", {{{"id", "seo.https"}, {"score", "seo"}, {"result", "pass"}, {"points", 10}},
                            {{"id", "seo.title"}, {"score", "seo"}, {"result", "fail"}, {"points", 10}},
                            {{"id", "aeo.llmstxt"}, {"score", "aeo"}, {"result", "fail"}, {"points", 5}}}},
                {"findings", {{{"key", "seo.title:/"}, {"kind", "check"}, {"checkId", "seo.title"}, {"title", "The home page has no title"}}}}};
    }

    std::vector<json> people;
    // Has the form /projects/<id>/visibility. Two tests cut the id back out by the lengths of the
    // fixed parts, so a change to the form must be made there too.
    std::string base;
};

TEST_F(VisibilityRoutes, SettingsKeepTheirVersionAndAStaleSaveGetsTheLatest) {
    auto fresh = get(base + "/answers/settings", as(0));
    ASSERT_EQ(fresh.status, 200);
    // Settings that were never saved are answered as version 0 with empty lists, not as a 404, so
    // a first save has a version to name.
    EXPECT_EQ(fresh.body["version"], 0);
    EXPECT_EQ(fresh.body["questions"], json::array());

    // The version names the state the edit was made from. Saving on 0 stores version 1.
    json edit = {{"version", 0}, {"questions", {{{"id", "q00000001"}, {"text", "Best CRM?"}}}}, {"names", {"Acme"}}, {"competitors", json::array()}};
    auto saved = put(base + "/answers/settings", edit, as(0));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.body["version"], 1);
    EXPECT_TRUE(saved.body["updatedAt"].is_string());
    EXPECT_EQ(get(base + "/answers/settings", as(0)).body, saved.body);

    // The same body again still says version 0 while 1 is stored, so it conflicts even though its
    // contents are equal.
    auto stale = put(base + "/answers/settings", edit, as(0));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body["details"]["latest"], saved.body);

    // Version 1 is the current one, so this gets past the conflict check and is refused for its
    // contents alone.
    auto wrong = put(base + "/answers/settings", {{"version", 1}, {"questions", {{{"id", 3}}}}, {"names", {7}}}, as(0));
    EXPECT_EQ(wrong.status, 422);
    EXPECT_EQ(wrong.body["error"], "invalid");
    EXPECT_TRUE(wrong.body["message"].is_string());
    std::vector<std::string> paths;
    for (const auto& issue : wrong.body["issues"]) paths.push_back(issue["path"]);
    // The order counts: the missing list comes before the bad entries. The extra parentheses keep
    // the macro from splitting the braced list at its commas.
    EXPECT_EQ(paths, (std::vector<std::string>{"competitors", "questions[0]", "names[0]"}));

    // Someone else's project, or nobody signed in.
    EXPECT_EQ(get(base + "/answers/settings", as(1)).status, 404);
    EXPECT_EQ(get(base + "/answers/settings").status, 401);
}

TEST_F(VisibilityRoutes, ASnapshotIsSavedOncePerMutationIdWithAVersionSevenId) {
    auto first = post(base + "/snapshots", answers_check("m-1", "2026-01-05T09:30:00.000Z"), as(0));
    ASSERT_EQ(first.status, 201) << first.body;
    std::string id = first.body["id"];
    // Fatal, because the lines below index into the id. The text form of a UUID is 32 hex digits
    // and 4 hyphens.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '7');
    // Position 19 holds the variant digit, which for a standard UUID is 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id[8], '-');

    // Only the mutation id is the same; the date differs. The answer is 200 instead of 201 and
    // carries the first body, so a retry neither adds a snapshot nor overwrites one.
    auto again = post(base + "/snapshots", answers_check("m-1", "2026-02-01T00:00:00.000Z"), as(0));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);

    auto full = get(base + "/snapshots/" + id, as(0));
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.body, first.body);
    EXPECT_EQ(get(base + "/snapshots/nope", as(0)).status, 404);
    // Someone outside the project gets the same status as for an unknown id.
    EXPECT_EQ(get(base + "/snapshots/" + id, as(1)).status, 404);

    auto audit = post(base + "/snapshots", site_audit("m-2"), as(0));
    ASSERT_EQ(audit.status, 201) << audit.body;
    // Counted per score from the checks: seo.https passes and seo.title fails, giving 1 of 2, and
    // the single aeo check fails, giving 0 of 1.
    EXPECT_EQ(audit.body["passed"], json::parse(R"({"seo":1,"aeo":0})"));
    EXPECT_EQ(audit.body["total"], json::parse(R"({"seo":2,"aeo":1})"));
    EXPECT_TRUE(audit.body["pageSet"].is_string());
}

TEST_F(VisibilityRoutes, ABrokenSnapshotIsRefusedWithEveryIssue) {
    json check = answers_check("m-1", "2026-01-05T09:30:00.000Z");
    check.erase("siteUrl");
    check["answers"].erase("cells");
    auto refused = post(base + "/snapshots", check, as(0));
    ASSERT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body["error"], "invalid");
    // Both gaps are reported in one answer, and the exact wording is part of the expectation.
    EXPECT_EQ(refused.body["issues"], json::parse(R"([{"path":"siteUrl","message":"Give a text."},
                                                     {"path":"answers.cells","message":"Give a list."}])"));

    // Four faults at different depths. "speed" and "rumour" are of the right type but aren't
    // accepted values, so this covers more than type checks.
    json audit = site_audit("");
    audit["seoScore"] = 101;
    audit["checks"][0]["score"] = "speed";
    audit["findings"][0]["kind"] = "rumour";
    refused = post(base + "/snapshots", audit, as(0));
    ASSERT_EQ(refused.status, 422);
    std::vector<std::string> paths;
    for (const auto& issue : refused.body["issues"]) paths.push_back(issue["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"mutationId", "seoScore", "checks[0].score", "findings[0].kind"}));

    // With an unknown kind, the kind is the first issue, although most other fields are missing
    // too.
    EXPECT_EQ(post(base + "/snapshots", {{"kind", "poem"}, {"mutationId", "m"}}, as(0)).body["issues"][0]["path"], "kind");

    // Nothing refused was kept.
    EXPECT_EQ(get(base + "/snapshots", as(0)).body["items"], json::array());
}

TEST_F(VisibilityRoutes, ListsByKindNewestFirstWithTheSummaryChecksAreComparedBy) {
    ASSERT_EQ(post(base + "/snapshots", answers_check("a", "2026-01-05T09:30:00.000Z"), as(0)).status, 201);
    ASSERT_EQ(post(base + "/snapshots", site_audit("b"), as(0)).status, 201);
    json later = answers_check("c", "2026-01-12T09:30:00.000Z");
    later["answers"]["names"] = {"ACME"};  // the same name set: names compare in lower case
    ASSERT_EQ(post(base + "/snapshots", later, as(0)).status, 201);

    auto list = get(base + "/snapshots?kind=ai_answers&limit=26", as(0));
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.body["items"].size(), 2u);
    // A reference into list.body, as is the summary below, so list must outlive both.
    const json& newest = list.body["items"][0];
    EXPECT_EQ(newest["auditedAt"], "2026-01-12T09:30:00.000Z");
    EXPECT_EQ(newest["matchVersion"], 1);
    EXPECT_EQ(newest["sessionId"], "s1");
    const json& summary = newest["summary"];
    EXPECT_EQ(summary["questions"], 2);
    // Only assistants that were asked are in the set; the skipped claude is left out.
    EXPECT_EQ(summary["assistantSet"], "chatgpt");
    // The set values are compared with each other, not with a fixed text, so their format may
    // change freely.
    EXPECT_EQ(summary["nameSet"], list.body["items"][1]["summary"]["nameSet"]);
    EXPECT_EQ(summary["questionSet"], list.body["items"][1]["summary"]["questionSet"]);
    // The counts come from chatgpt's cells, two answered and one of them with a mention. The
    // model, mode, searched and auth values are copied from its assistant entry.
    EXPECT_EQ(summary["assistants"][0], json::parse(R"({"id":"chatgpt","state":"asked","answered":2,"mentioned":1,
                                                        "model":"gpt-5","mode":"web","searched":true,"auth":"key"})"));
    // A skipped assistant's cells don't count.
    EXPECT_EQ(summary["assistants"][1]["answered"], 0);
    // Both matching snapshots fit within the limit of 26, so there is no further page.
    EXPECT_TRUE(list.body["nextCursor"].is_null());

    auto audits = get(base + "/snapshots?kind=site_audit", as(0));
    ASSERT_EQ(audits.body["items"].size(), 1u);
    EXPECT_EQ(audits.body["items"][0]["checklistVersion"], 1);
    EXPECT_EQ(audits.body["items"][0]["seoScore"], 50);
    // Audits are listed with their scores directly on the item; the summary belongs to AI answers.
    EXPECT_FALSE(audits.body["items"][0].contains("summary"));

    // Three snapshots are stored, so a limit of 2 gives a page of two, and its cursor leads to the
    // last one.
    auto page = get(base + "/snapshots?limit=2", as(0));
    ASSERT_EQ(page.body["items"].size(), 2u);
    auto rest = get(base + "/snapshots?limit=2&cursor=" + page.body["nextCursor"].get<std::string>(), as(0));
    EXPECT_EQ(rest.body["items"].size(), 1u);
    // An unknown kind in the query is a 400, while in a posted body it is a 422.
    EXPECT_EQ(get(base + "/snapshots?kind=poem", as(0)).status, 400);
}

// Fields of a site audit's checks that are missing or of the wrong type are
// refused naming the field, whether an agent saves the audit or a test seeds it.
TEST_F(VisibilityRoutes, ASiteAuditCheckWithoutAUsableFieldIsRefusedNamingIt) {
    // Cuts the project id out of base: "/projects/" is 10 characters and "/visibility" is 11. With
    // the id "abc", base has 24 characters and 24 - 10 - 11 leaves 3.
    std::string project = base.substr(10, base.size() - 10 - 11);
    // The spoil function breaks one field of a fresh audit, and path is the single issue that must
    // result.
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        const char* path;
    };
    const Case cases[] = {
        {"no score", [](json& audit) { audit["checks"][1].erase("score"); }, "checks[1].score"},
        {"a number as the score", [](json& audit) { audit["checks"][1]["score"] = 7; }, "checks[1].score"},
        {"a list as the result", [](json& audit) { audit["checks"][2]["result"] = json::array(); }, "checks[2].result"},
        {"a number as a finding's kind", [](json& audit) { audit["findings"][0]["kind"] = 1; }, "findings[0].kind"},
    };
    for (const auto& c : cases) {
        // Each case has its own mutation id, so a case saved by mistake couldn't make a later one
        // answer as a repeat.
        json audit = site_audit(std::string("m-") + c.name);
        c.spoil(audit);
        auto saved = post(base + "/snapshots", audit, as(0));
        ASSERT_EQ(saved.status, 422) << c.name << ": " << saved.body;
        EXPECT_EQ(saved.body["error"], "invalid") << c.name;
        // The message is taken from the answer itself, so its wording is free, but there must be
        // exactly one issue with only a path and a message.
        EXPECT_EQ(saved.body["issues"], json::parse(R"([{"path":")" + std::string(c.path) + R"(","message":")" +
                                                    saved.body["issues"][0]["message"].get<std::string>() + R"("}])"))
            << c.name;
        EXPECT_NE(saved.body["message"].get<std::string>().find(c.path), std::string::npos) << c.name;

        // The control route takes the project id in the body and is called without signing in. It
        // must refuse the same audit on the same path.
        auto seeded = post("/__control/visibility", {{"projectId", project}, {"snapshot", audit}});
        ASSERT_EQ(seeded.status, 422) << c.name << ": " << seeded.body;
        EXPECT_EQ(seeded.body["issues"][0]["path"], c.path) << c.name;
    }
    EXPECT_EQ(post(base + "/snapshots", {{"kind", 5}, {"mutationId", "m"}}, as(0)).body["issues"][0]["path"], "kind");
    EXPECT_EQ(post(base + "/snapshots", {{"kind", "site_audit"}, {"mutationId", 5}}, as(0)).body["issues"][0]["path"], "mutationId");
    EXPECT_EQ(get(base + "/snapshots", as(0)).body["items"], json::array());
}

TEST_F(VisibilityRoutes, ControlSeedsSettingsAndSnapshots) {
    std::string project = base.substr(10, base.size() - 10 - 11);
    // The settings leave out the version and the competitors, which the save route would refuse.
    auto seeded = post("/__control/visibility",
                       {{"projectId", project},
                        {"settings", {{"questions", {{{"id", "q00000001"}, {"text", "Best CRM?"}}}}, {"names", {"Acme"}}}},
                        {"snapshot", answers_check("seeded", "2026-01-01T00:00:00.000Z")}});
    ASSERT_EQ(seeded.status, 200) << seeded.body;
    auto settings = get(base + "/answers/settings", as(0));
    // Seeding counts as the first save, and the missing competitors become an empty list.
    EXPECT_EQ(settings.body["version"], 1);
    EXPECT_EQ(settings.body["competitors"], json::array());
    EXPECT_EQ(get(base + "/snapshots", as(0)).body["items"].size(), 1u);
    // A seeded snapshot's mutation id is known like a saved one's.
    EXPECT_EQ(post(base + "/snapshots", answers_check("seeded", "2026-01-02T00:00:00.000Z"), as(0)).status, 200);
}

}  // namespace
