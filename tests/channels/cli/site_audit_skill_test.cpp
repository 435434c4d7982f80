// The bundled site-audit skill: its checklist adds up as it says, and the
// save command it gives, run as written from a session folder, stores the
// audit once on the development backend and names the snapshot id that
// proposals need.
#include <regex>

#include "skill_file.hpp"
#include "visibility_cli_fixture.hpp"

using nlohmann::json;
using VisibilityCli = pellora::testing::VisibilityCli;
using pellora::testing::flag_value;

namespace {

struct Check {
    std::string id, score;
    int points = 0;
};

// The rows of the checklist table: | id | score | points | passes when |
std::vector<Check> checklist(const std::string& text) {
    std::vector<Check> checks;
    static const std::regex row(R"(\n\| ((?:seo|aeo)\.[a-z0-9.]+) \| (seo|aeo) \| (\d+) \|)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it)
        checks.push_back({(*it)[1], (*it)[2], std::stoi((*it)[3])});
    return checks;
}

// The words of the skill's `pellora visibility save` command, with its
// placeholders filled as an agent would.
std::vector<std::string> save_command(const std::string& text) {
    static const std::regex line(R"(\npellora (visibility save --kind site_audit [^\n]+)\n)");
    std::smatch found;
    if (!std::regex_search(text, found, line)) return {};
    std::string command = std::regex_replace(found[1].str(), std::regex("<date>"), "2026-01-05");
    command = std::regex_replace(command, std::regex("<PELLORA_SESSION_ID>"), "session-7");
    return pellora::testing::command_words(command);
}

TEST_F(VisibilityCli, TheSiteAuditSkillsChecklistAndSaveCommandWork) {
    const std::string text = pellora::testing::bundled_skill_text("site-audit");
    auto checks = checklist(text);
    ASSERT_EQ(checks.size(), 23u);
    std::map<std::string, int> points;
    for (const auto& check : checks) points[check.score] += check.points;
    EXPECT_EQ(points, (std::map<std::string, int>{{"aeo", 100}, {"seo", 100}}));

    // An audit as the skill describes it: every check, two failing.
    json results = json::array();
    std::map<std::string, int> passing;
    for (const auto& check : checks) {
        bool pass = check.id != "aeo.llmstxt" && check.id != "seo.og";
        if (pass) passing[check.score] += check.points;
        results.push_back({{"id", check.id}, {"score", check.score}, {"result", pass ? "pass" : "fail"}, {"points", check.points},
                           {"detail", "seen"}});
    }
    json audit = {{"siteUrl", "https://acme.example"}, {"checklistVersion", 1}, {"seoScore", passing["seo"]},
                  {"aeoScore", passing["aeo"]}, {"pages", {"https://acme.example/"}}, {"checks", results}};
    json findings = {{"findings", {{{"key", "aeo.llmstxt"}, {"kind", "check"}, {"checkId", "aeo.llmstxt"},
                                    {"title", "The site has no summary for AI assistants"}, {"why", "…"}, {"change", "…"},
                                    {"impact", "medium"}}}}};

    auto words = save_command(text);
    ASSERT_FALSE(words.empty()) << "the skill gives no save command";
    write(flag_value(words, "--audit"), audit);
    write(flag_value(words, "--findings"), findings);
    auto saved = run(words);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->data["created"], true);
    const std::string id = saved->data["id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
    EXPECT_EQ(saved->data["snapshot"]["passed"], json::parse(R"({"seo":14,"aeo":7})"));
    EXPECT_EQ(saved->data["snapshot"]["total"], json::parse(R"({"seo":15,"aeo":8})"));

    // The retry the skill promises: the same id, no second audit.
    auto again = run(words);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data["id"], id);
    EXPECT_EQ(run({"visibility", "snapshots", "list", "--kind", "site_audit"})->data["items"].size(), 1u);
}

}  // namespace
