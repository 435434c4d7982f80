// What jq's filter reaches besides its input, against the real jq on this
// machine: a module from the search path in the person's home, the
// environment. A filter that reads a file asks while the conversation is
// tainted; one that reads the environment runs confined then, where the
// environment holds nothing of the person's; beside the in-session command
// (where the line runs unconfined) both ask. The same list serves all.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "everyday_session.hpp"
#include "platform/processes/landlock_abi.hpp"
#include "policy_fixture.hpp"
#include "tools/command_runner.hpp"

using namespace pellora::sessions;
using pellora::testing::single_quoted;

namespace {

bool asks(const PolicyContext& context, bool tainted, const std::string& command) {
    return pellora::testing::decide_command(context, pellora::testing::policy_state(tainted), command).kind ==
           Evaluation::Kind::Ask;
}

TEST(JqFilters, WhatReachesBeyondTheInputAsks) {
    pellora::testing::PolicyPlaces places;
    std::filesystem::create_directories(places.data / "home/.jq");
    std::ofstream(places.data / "home/.jq/notes.jq") << "module {\"note\": \"S3CRET-FILE\"};\ndef secret: \"S3CRET-FILE\";\n";
    enum class Reach { Input, Files, Environment };
    struct Row {
        const char* filter;
        bool shows_secret;  // what the real jq does
        Reach reach;
    };
    const Row rows[] = {
        {"env.SECRET", true, Reach::Environment},
        {"$ENV.SECRET", true, Reach::Environment},
        {"\"\\(env)\"", true, Reach::Environment},
        {"[env[]] | map(select(startswith(\"S3C\")))", true, Reach::Environment},
        {"import \"notes\" as n; n::secret", true, Reach::Files},
        {"include \"notes\"; secret", true, Reach::Files},
        {"\"notes\" | modulemeta", true, Reach::Files},
        // Its name of the input file, its place in the filter, and where it
        // would look for modules name nothing of the person's.
        {"input_filename", false, Reach::Input},
        {"$__loc__", false, Reach::Input},
        {"get_search_list", false, Reach::Input},
        {"{a: 1} | .a + 1", false, Reach::Input},
        // A field spelt like one is taken for it.
        {"{env: 1} | .env", false, Reach::Environment},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.filter);
        // What `jq -n FILTER` prints in the session, with a module in the
        // home's search folder and a secret in the environment.
        std::string shown = pellora::testing::shell_output(
            "cd " + single_quoted(places.session.string()) + " && HOME=" + single_quoted((places.data / "home").string()) +
            " SECRET=S3CRET-ENV jq -n " + single_quoted(row.filter));
        EXPECT_EQ(shown.find("S3CRET") != std::string::npos, row.shows_secret) << shown;
        std::string filter = single_quoted(row.filter);
        EXPECT_EQ(asks(places.context(), true, "jq -n " + filter), row.reach == Reach::Files);
        EXPECT_FALSE(asks(places.context(), false, "jq -n " + filter));
        EXPECT_EQ(asks(places.context(), false, "pellora session --json | jq " + filter), row.reach != Reach::Input);
        if (row.reach != Reach::Environment || pellora::platform::landlock_abi() == 0) continue;
        // Run as the agent runs it while tainted: confined, its environment
        // holds no secret of the agent's.
        Evaluation outcome = pellora::testing::decide_command(places.context(), pellora::testing::policy_state(true),
                                                              "jq -n " + filter);
        ASSERT_TRUE(outcome.confine);
        std::atomic<bool> stop = false;
        auto end = pellora::agent::run_shell_command(
            "/bin/bash", "jq -n " + filter, places.session,
            {{"PATH", "/usr/bin:/bin"}, {"HOME", (places.data / "home").string()}, {"SECRET", "S3CRET-ENV"},
             {"PELLORA_AGENT_TOKEN", "S3CRET-TOKEN"}},
            pellora::agent::ConfinementNeed{.tainted = true, .programs = outcome.programs}, stop, nullptr);
        EXPECT_EQ(end.output.find("S3CRET"), std::string::npos) << end.output;
    }
}

}  // namespace
