// The backend command line's visibility commands against the development
// backend, signed in as a session's agents are.
#include "visibility_cli_fixture.hpp"

using nlohmann::json;
using VisibilityCli = pellora::testing::VisibilityCli;

namespace {

// The mutation id decides what counts as the same save: running identical arguments twice gives
// one snapshot, and only the first run reports it as created.
TEST_F(VisibilityCli, SavesASiteAuditOnceAndNamesItsSnapshotId) {
    write("audit.json", audit());
    write("findings.json", {{"findings", {{{"key", "aeo.llmstxt"}, {"kind", "check"}, {"checkId", "aeo.llmstxt"},
                                            {"title", "The site has no summary for AI"}}}}});
    std::vector<std::string> args{"visibility", "save",       "--kind",        "site_audit", "--audit", "audit.json",
                                  "--findings", "findings.json", "--mutation-id", "audit-2026-01-05"};
    auto saved = run(args);
    ASSERT_TRUE(saved) << saved.error();
    std::string id = saved->data["id"];
    // The length of a UUID as text: 32 hex digits and four hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(saved->data["created"], true);
    EXPECT_EQ(saved->text, "Saved site audit " + id + ".");
    // The audit file holds no session id; this one comes from the session's variables.
    EXPECT_EQ(saved->data["snapshot"]["sessionId"], "session-7");
    EXPECT_EQ(saved->data["snapshot"]["findings"][0]["title"], "The site has no summary for AI");

    auto again = run(args);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data["id"], id);
    // The retry is a success, told from the first save only by this flag and the text.
    EXPECT_EQ(again->data["created"], false);
    EXPECT_EQ(again->text, "Already saved: site audit " + id + ".");

    auto listed = run({"visibility", "snapshots", "list", "--kind", "site_audit"});
    ASSERT_TRUE(listed) << listed.error();
    // Counts what the backend holds, so a second snapshot stored behind the same reported id would
    // show here.
    ASSERT_EQ(listed->data["items"].size(), 1u);
    EXPECT_EQ(listed->data["items"][0]["id"], id);
    EXPECT_NE(listed->text.find("SEO 80 · AEO 40"), std::string::npos) << listed->text;

    auto full = run({"visibility", "snapshots", "get", id, "--project", m_project});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->data["checks"].size(), 2u);
    // The id exists, but under another kind. Giving --kind narrows the lookup, so the answer is
    // the same as for an id that isn't there.
    auto wrong_kind = run({"visibility", "snapshots", "get", id, "--kind", "ai_answers"});
    ASSERT_FALSE(wrong_kind);
    EXPECT_EQ(wrong_kind.error()["code"], "not_found");
}

// The files are read for the audit's fields alone: whatever else they hold
// (a sign-in's tokens, when they are some other JSON file) stays here.
TEST_F(VisibilityCli, SendsOnlyTheFieldsASiteAuditHas) {
    // The extra fields sit at each depth the command reads: the top of both files, a check, a
    // finding and a finding's detail. A filter on the top level alone would let some of them
    // through.
    json full = audit();
    full["refreshToken"] = "SECRET-1";
    full["sessionId"] = "SECRET-2";
    full["checks"][0]["token"] = "SECRET-3";
    write("audit.json", full);
    write("findings.json", {{"findings", {{{"key", "aeo.llmstxt"}, {"kind", "check"}, {"checkId", "aeo.llmstxt"},
                                            {"title", "No summary for AI"}, {"why", "w"}, {"change", "c"},
                                            {"impact", "high"}, {"reason", "r"}, {"token", "SECRET-4"},
                                            {"detail", {{"url", "https://acme.example/"}, {"seen", "none"},
                                                        {"token", "SECRET-5"}}}}}},
                            {"accessToken", "SECRET-6"}});
    auto saved = run({"visibility", "save", "--kind", "site_audit", "--audit", "audit.json", "--findings", "findings.json",
                      "--mutation-id", "audit-fields"});
    ASSERT_TRUE(saved) << saved.error();

    auto log = m_backend->requests();
    ASSERT_TRUE(log);
    // Stays null if no save reached the backend, and the comparison of keys below then fails.
    json sent;
    for (const auto& request : *log)
        if (request["method"] == "POST" && request["path"].get<std::string>().ends_with("/visibility/snapshots"))
            sent = json::parse(request["body"].get<std::string>());
    std::vector<std::string> keys;
    for (const auto& [key, value] : sent.items()) keys.push_back(key);
    // A json object keeps its keys sorted, which is why this list is in alphabetical order and not
    // in the order of the file. The kind and the mutation id come from the arguments, the findings
    // from the second file.
    EXPECT_EQ(keys, (std::vector<std::string>{"aeoScore", "checklistVersion", "checks", "findings", "kind", "mutationId",
                                              "pages", "seoScore", "sessionId", "siteUrl"}));
    // The field is one a save does have, so it is sent, but with the session's own id in place of
    // the file's.
    EXPECT_EQ(sent["sessionId"], "session-7");
    // Compared with an unaltered audit: the added token is gone and the check's real fields are
    // all still there.
    EXPECT_EQ(sent["checks"], audit()["checks"]);
    EXPECT_EQ(sent["findings"][0],
              (json{{"key", "aeo.llmstxt"}, {"kind", "check"}, {"checkId", "aeo.llmstxt"}, {"title", "No summary for AI"},
                    {"why", "w"}, {"change", "c"}, {"impact", "high"}, {"reason", "r"},
                    {"detail", {{"url", "https://acme.example/"}, {"seen", "none"}}}}));
    // Searches the whole body as text, so a marker would be found at any depth, under any key.
    EXPECT_EQ(sent.dump().find("SECRET"), std::string::npos) << sent;
}

// Covers two sources of refusal: “usage” errors in the command line's own words, and errors from
// the backend, whose code and issues are passed on.
TEST_F(VisibilityCli, RefusesWhatCantBeSavedWithTheBackendsIssuesOrItsOwnWords) {
    json broken = audit();
    // The file is still one valid JSON object, so it passes the command line's checks on files and
    // it is the backend that objects to the score.
    broken["seoScore"] = 130;
    write("broken.json", broken);
    write("list.json", json::array());
    std::ofstream(m_session.path() / "not.json") << "{nope";

    struct Case {
        std::vector<std::string> args;
        std::string code;
        std::string message_part;
    };
    // Several “usage” rows use broken.json, whose score the backend would refuse, so their code
    // shows that the arguments are checked first. The row with “.” names the session folder
    // itself, which is no file to read.
    const Case cases[] = {
        {{"visibility", "save", "--kind", "ai_answers", "--audit", "broken.json", "--mutation-id", "m1"}, "usage", "--kind ai_answers"},
        {{"visibility", "save", "--kind", "site_audit", "--audit", "missing.json", "--mutation-id", "m1"}, "usage", "can’t be read"},
        {{"visibility", "save", "--kind", "site_audit", "--audit", "not.json", "--mutation-id", "m1"}, "usage", "isn’t valid JSON"},
        {{"visibility", "save", "--kind", "site_audit", "--audit", "list.json", "--mutation-id", "m1"}, "usage", "one JSON object"},
        {{"visibility", "save", "--kind", "site_audit", "--audit", ".", "--mutation-id", "m1"}, "usage", "at most 32 MiB"},
        {{"visibility", "save", "--kind", "site_audit", "--audit", "broken.json", "--mutation-id", "a/b"}, "usage", "mutation id"},
        {{"visibility", "save", "--kind", "site_audit", "--audit", "broken.json"}, "usage", "Give --mutation-id."},
        {{"visibility", "save", "--kind", "site_audit", "--audit", "broken.json", "--mutation-id", "m1"}, "invalid", "seoScore"},
        {{"visibility", "snapshots", "list", "--kind", "poem"}, "usage", "site_audit or ai_answers"},
        {{"visibility", "snapshots", "get"}, "usage", "Give one snapshotId after `visibility snapshots get`."},
        {{"visibility", "snapshots", "get", "nope"}, "not_found", ""},
    };
    for (const auto& row : cases) {
        // Names the row when a check fails: the first row gives “save m1”. Rows can share a trace,
        // so the code and message printed with the failure tell them apart.
        SCOPED_TRACE(row.args[1] + " " + row.args.back());
        auto refused = run(row.args);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error()["code"], row.code) << refused.error();
        EXPECT_NE(refused.error()["message"].get<std::string>().find(row.message_part), std::string::npos) << refused.error();
    }
    // The backend's issues come along for the agent to fix.
    auto invalid = run({"visibility", "save", "--kind", "site_audit", "--audit", "broken.json", "--mutation-id", "m1"});
    EXPECT_EQ(invalid.error()["status"], 422);
    // The path names the field in the audit, so an agent can tell which value to change.
    EXPECT_EQ(invalid.error()["details"]["issues"][0]["path"], "seoScore");
    // After all these refusals the project has no snapshot of either kind, so none of them saved
    // anything along the way.
    EXPECT_EQ(run({"visibility", "snapshots", "list"})->data["items"], json::array());
}

}  // namespace
