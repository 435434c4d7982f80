/*
 * Drives the two setters and the getter of a project's visibility config against a real temporary
 * data folder, comparing the returned values with the JSON file and the recorded events. Each test
 * starts from a fresh runtime, data folder and site folder, so no test sees another's file. Inside
 * a test the steps build on each other: a later call reads what an earlier one stored, and the
 * event counts near the end cover every call before them.
 */
#include <gtest/gtest.h>

#include "visibility/visibility_settings.hpp"
#include "visibility_fixture.hpp"

using namespace pellora;
using namespace pellora::visibility;
namespace fs = std::filesystem;

namespace {

struct SettingsTest : ::testing::Test {
    pt::RuntimeFixture world;
    pt::TempDir site;
    // Built from world.data, so world has to stay declared above it. Only the path is made here;
    // the file appears once a setter or a test writes it.
    fs::path config_file = world.data.path() / "projects" / "p1" / "visibility" / "config.json";

    // Flattens a result to text, so success and refusal can be compared with the same EXPECT_EQ
    // and a failing check prints the code.
    std::string code_of(const VisibilityResult<Config>& result) { return result ? "ok" : result.error().code; }
    std::string message_of(const VisibilityResult<Config>& result) { return result ? "" : result.error().message; }
};

}  // namespace

TEST_F(SettingsTest, TheFileIsWrittenInItsExactLayoutAndEachSetterKeepsTheOthersFields) {
    // The star opens the result and the check then looks at the optional inside: a project without
    // a file is an empty value, not an error.
    EXPECT_FALSE(*visibility_config_get(world.data.path(), "p1"));
    // The id is stored without its blanks, and the three names come out sorted with the repeated
    // one dropped.
    auto answers = visibility_answers_set(*world.rt, "p1", std::string(" daily_1 "), {"claude", "chatgpt", "claude"});
    ASSERT_TRUE(answers);
    // Compares the whole text, so key order, indentation, the nulls of unset fields and the
    // missing final newline all count as part of the format.
    EXPECT_EQ(pt::read_file(config_file),
              "{\n  \"v\": 1,\n  \"projectId\": \"p1\",\n  \"automationId\": null,\n  \"siteFolder\": null,\n"
              "  \"answersAutomationId\": \"daily_1\",\n  \"assistants\": [\n    \"chatgpt\",\n    \"claude\"\n  ]\n}");

    auto set = visibility_config_set(*world.rt, "p1", std::string("audit"), "  " + site.path().string() + " ");
    ASSERT_TRUE(set) << set.error().message;
    // The temporary folder may itself lie behind a link, so the expected value is its canonical
    // path rather than the text passed in.
    EXPECT_EQ(set->site_folder, fs::canonical(site.path()).string());
    EXPECT_EQ(set->assistants, (std::vector<std::string>{"chatgpt", "claude"}));
    EXPECT_EQ(set->answers_automation_id, "daily_1");
    EXPECT_EQ(config_json(*set).dump(),
              R"({"v":1,"projectId":"p1","automationId":"audit","siteFolder":")" + fs::canonical(site.path()).string() +
                  R"(","answersAutomationId":"daily_1","assistants":["chatgpt","claude"]})");

    // An id of blanks only clears the field, and an empty list replaces the stored assistants
    // instead of leaving them alone.
    auto cleared = visibility_answers_set(*world.rt, "p1", std::string("   "), {});
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->site_folder, set->site_folder);
    EXPECT_FALSE(cleared->answers_automation_id);
    EXPECT_NE(pt::read_file(config_file).find("\"assistants\": []\n}"), std::string::npos);
    // Two stars, one for the result and one for the optional: what the setter returned must equal
    // what a fresh read of the file gives.
    EXPECT_EQ(**visibility_config_get(world.data.path(), "p1"), *cleared);
    // One notice per successful change, for this project.
    EXPECT_EQ(world.count("visibility://changed"), 3u);
    EXPECT_EQ(world.sink->events().back().second, (nlohmann::json{{"projectId", "p1"}}));
}

TEST_F(SettingsTest, EachRefusalHasItsOwnTextAndAnnouncesNothing) {
    fs::path file = site.path() / "index.html";
    pt::write_file(file, "x");
    // Must exist before the cases run, or the row that names it would meet the missing folder
    // refusal instead of the one about pellora's own data.
    fs::create_directories(world.data.path() / "projects");
    // Each row has one fault and leaves its other fields valid or empty, so the expected text can
    // come from one rule only. The last three rows try the data folder itself, a folder inside it
    // and the folder that holds it.
    struct Case {
        std::string project, automation, folder, code, message;
    } cases[] = {
        {"p 1", "", "", "invalid", "That isn’t a project id."},
        {"p1", "has.dot", "", "invalid", "That isn’t an automation id."},
        {"p1", std::string(65, 'a'), "", "invalid", "That isn’t an automation id."},
        {"p1", "", "relative/site", "invalid", "Choose the site folder with its full path."},
        {"p1", "", site.path().string() + "/missing", "folder_missing", "That folder isn’t there. Choose it again."},
        {"p1", "", file.string(), "invalid", "That’s a file, not a folder. Choose the folder that holds your site."},
        {"p1", "", "/", "invalid", "Choose the folder that holds your site, not the whole disk."},
        {"p1", "", world.data.path().string(), "invalid",
         "That folder holds pellora’s own data. Choose the folder that holds your site."},
        {"p1", "", (world.data.path() / "projects").string(), "invalid",
         "That folder holds pellora’s own data. Choose the folder that holds your site."},
        {"p1", "", world.data.path().parent_path().string(), "invalid",
         "That folder holds pellora’s own data. Choose the folder that holds your site."},
    };
    for (const auto& c : cases) {
        auto result = visibility_config_set(*world.rt, c.project, c.automation, c.folder);
        EXPECT_EQ(code_of(result), c.code) << c.folder;
        EXPECT_EQ(message_of(result), c.message) << c.folder;
    }
    // Names are matched by exact case: "chatgpt" passes and "ChatGPT" is the one reported, in the
    // message and in the details.
    auto unknown = visibility_answers_set(*world.rt, "p1", std::nullopt, {"chatgpt", "ChatGPT"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "“ChatGPT” isn’t an assistant pellora asks.");
    EXPECT_EQ(*unknown.error().details, (nlohmann::json{{"assistant", "ChatGPT"}}));
    // A name of 50 characters comes back cut to 40 in the details.
    auto long_id = visibility_answers_set(*world.rt, "p1", std::nullopt, {std::string(50, 'x')});
    EXPECT_EQ(*long_id.error().details, (nlohmann::json{{"assistant", std::string(40, 'x')}}));
    // The ten rows and the two assistant calls were all refused, so neither a file nor an event
    // may exist by now.
    EXPECT_FALSE(fs::exists(config_file));
    EXPECT_EQ(world.count("visibility://changed"), 0u);
}

TEST_F(SettingsTest, AStoredFolderIsKeptUncheckedAndALinkIsStoredResolved) {
    fs::path real = site.path() / "real";
    fs::create_directories(real);
    fs::create_symlink(real, site.path() / "link");
    auto via_link = visibility_config_set(*world.rt, "p1", std::nullopt, (site.path() / "link").string());
    ASSERT_TRUE(via_link);
    EXPECT_EQ(via_link->site_folder, fs::canonical(real).string());
    // From here the stored path and the link both lead nowhere, so only the text passed in can
    // decide between the next two outcomes.
    fs::remove_all(real);
    // The same text as stored passes although the folder is gone; the link's text is checked again.
    EXPECT_TRUE(visibility_config_set(*world.rt, "p1", std::nullopt, *via_link->site_folder));
    EXPECT_EQ(code_of(visibility_config_set(*world.rt, "p1", std::nullopt, (site.path() / "link").string())),
              "folder_missing");
    auto cleared = visibility_config_set(*world.rt, "p1", std::nullopt, std::string("  "));
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->site_folder);
}

TEST_F(SettingsTest, ADamagedFileBlocksBothSettersAndAnotherProjectsFileCountsAsAbsent) {
    // A repeated key counts as damage even though both values agree; an ordinary JSON parse would
    // accept this text.
    pt::write_file(config_file, R"({"v":1,"projectId":"p1","projectId":"p1"})");
    EXPECT_EQ(visibility_config_get(world.data.path(), "p1").error().code, "io");
    // In order: cut-off JSON, a negative version, a fractional one, 4294967296, which is one more
    // than 32 unsigned bits hold, and a number among the assistants.
    for (const char* text : {"{", R"({"v":-1,"projectId":"p1"})", R"({"v":1.5,"projectId":"p1"})",
                             R"({"v":4294967296,"projectId":"p1"})", R"({"v":1,"projectId":"p1","assistants":[1]})"}) {
        pt::write_file(config_file, text);
        auto got = visibility_config_get(world.data.path(), "p1");
        ASSERT_FALSE(got) << text;
        EXPECT_TRUE(got.error().message.starts_with("Couldn’t read or write pellora’s Visibility files: ")) << text;
        EXPECT_EQ(code_of(visibility_config_set(*world.rt, "p1", std::nullopt, std::nullopt)), "io");
        EXPECT_FALSE(visibility_answers_set(*world.rt, "p1", std::nullopt, {}));
        // A refused setter must leave the damaged text byte for byte, so nothing that might still
        // be rescued by hand is overwritten.
        EXPECT_EQ(pt::read_file(config_file), text);
    }
    EXPECT_EQ(world.count("visibility://changed"), 0u);

    // The foreign project id decides before the odd version and the extra key do: the file reads
    // as absent, not damaged, and the setter below may replace it.
    pt::write_file(config_file, R"({"v":7,"projectId":"other","extra":true})");
    EXPECT_FALSE(*visibility_config_get(world.data.path(), "p1"));
    EXPECT_TRUE(visibility_config_set(*world.rt, "p1", std::nullopt, std::nullopt));
    EXPECT_NE(pt::read_file(config_file).find("\"projectId\": \"p1\""), std::string::npos);
}
