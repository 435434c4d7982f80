// The visibility commands' answers as the page receives them: the settings,
// the assistant choices and a folder's inspection keep their records' key
// order, also inside the visibility state, whose own keys come in byte order.
#include <gtest/gtest.h>

#include "../sessions/fixture.hpp"
#include "app/router/command_table.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The keys of an object in the order the text holds them.
std::vector<std::string> keys_of(const ordered_json& object) {
    // ordered_json keeps keys as they were parsed. With plain json they would come out sorted, and
    // the order under test would be lost.
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// One runtime on its own data folder serves all calls of a test, so a later command reads what an
// earlier one stored. The folder is declared first because the runtime is created from its path
// and must be destroyed before it.
struct Runner {
    testing::TempDir data;
    std::shared_ptr<sessions::SessionRuntime> rt =
        sessions::SessionRuntime::create({data.path(), nullptr, std::nullopt, std::nullopt});

    // Goes through answer_text and parses that again, because the order that counts is the one in
    // the text. A failed command is reported and gives null, which has no keys, so the caller's
    // comparison fails too.
    ordered_json run(std::string_view name, std::vector<json> args) {
        const CommandRow* row = find_command(name);
        EXPECT_NE(row, nullptr) << name;
        CommandInput input;
        input.rt = rt;
        input.args = std::move(args);
        auto answer = row->body(input);
        EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error().json);
        return answer ? ordered_json::parse(answer_text(*answer)) : ordered_json();
    }
};

// The lists are compared as sequences, so a moved key fails just as a missing one does.
const std::vector<std::string> config_keys = {"v", "projectId", "automationId", "siteFolder", "answersAutomationId", "assistants"};
const std::vector<std::string> inspection_keys = {"exists", "git", "branch", "head"};

TEST(VisibilityAnswerOrder, RecordsReachThePageInTheirOwnKeyOrder) {
    Runner runner;
    testing::TempDir site;
    std::string folder = std::filesystem::canonical(site.path()).string();

    // The two set commands come first and store the configuration of p1, which the get command and
    // the state below then read.
    EXPECT_EQ(keys_of(runner.run("visibility_answers_set", {json("p1"), json(nullptr), json::array({"claude"})})), config_keys);
    EXPECT_EQ(keys_of(runner.run("visibility_config_set", {json("p1"), json(nullptr), json(folder)})), config_keys);
    EXPECT_EQ(keys_of(runner.run("visibility_config_get", {json("p1")})), config_keys);
    EXPECT_EQ(keys_of(runner.run("visibility_folder_inspect", {json(folder)})), inspection_keys);

    ordered_json choices = runner.run("visibility_assistants", {});
    // Fatal, because the next check indexes the first choice.
    ASSERT_EQ(choices.size(), 6u);
    EXPECT_EQ(keys_of(choices[0]), (std::vector<std::string>{"id", "name", "available", "credential", "auth", "mode",
                                                              "reason", "defaultOn"}));

    ordered_json state = runner.run("visibility_state", {json("p1")});
    auto own = keys_of(state);
    // Strings compare byte by byte, so a capital sorts before a small letter. Only the state's own
    // keys are sorted; the records inside it are checked against their own lists.
    EXPECT_TRUE(std::ranges::is_sorted(own)) << state.dump();
    EXPECT_EQ(keys_of(state["config"]), config_keys);
    EXPECT_EQ(keys_of(state["folder"]), inspection_keys);
}

}  // namespace
}  // namespace pellora::app
