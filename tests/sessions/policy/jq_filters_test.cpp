// What jq's filter reaches besides its input, against the real jq on this
// machine: a module from the search path in the person's home, the
// environment. Each filter that shows the secret asks while the conversation
// is tainted and beside the in-session command (where the line runs
// unconfined); the same list serves both.
#include <gtest/gtest.h>

#include <fstream>

#include "everyday_session.hpp"
#include "policy_fixture.hpp"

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
    struct Row {
        const char* filter;
        bool shows_secret;  // what the real jq does
        bool asks;
    };
    const Row rows[] = {
        {"env.SECRET", true, true},
        {"$ENV.SECRET", true, true},
        {"\"\\(env)\"", true, true},
        {"[env[]] | map(select(startswith(\"S3C\")))", true, true},
        {"import \"notes\" as n; n::secret", true, true},
        {"include \"notes\"; secret", true, true},
        {"\"notes\" | modulemeta", true, true},
        // Its name of the input file, its place in the filter, and where it
        // would look for modules name nothing of the person's.
        {"input_filename", false, false},
        {"$__loc__", false, false},
        {"get_search_list", false, false},
        {"{a: 1} | .a + 1", false, false},
        // A field spelt like one is taken for it.
        {"{env: 1} | .env", false, true},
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
        EXPECT_EQ(asks(places.context(), true, "jq -n " + filter), row.asks);
        EXPECT_FALSE(asks(places.context(), false, "jq -n " + filter));
        EXPECT_EQ(asks(places.context(), false, "pellora session --json | jq " + filter), row.asks);
    }
}

}  // namespace
