// Runs against gnome-keyring's Secret Service in a private D-Bus session
// (testing/keyring), through the start-up hook as the application runs it.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/startup/managed_state.hpp"
#include "app/startup/setup.hpp"
#include "auth_session_fixture.hpp"

using namespace pellora;
using pellora::testing::AuthTempDir;
using pellora::testing::run_table_command;
using nlohmann::json;

namespace {

// Reads the item with a separate program, so the check doesn't rest on the code under test. A
// missing item and a tool that can't run both give "". The account goes into the shell command as
// it is, so it must hold no spaces or shell characters.
std::string lookup(const std::string& account) {
    std::string output;
    FILE* pipe = ::popen(("secret-tool lookup service app.pellora.session account " + account + " 2>/dev/null").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

TEST(AuthSessionKeyring, TheStartUpHookKeepsTheTokensInTheSecretService) {
    AuthTempDir dir;
    ::setenv("PELLORA_DATA_DIR", dir.path.c_str(), 1);
    app::ManagedState state;
    // The data directory variable is set around this call only, so start-up works in the temporary
    // directory.
    ASSERT_TRUE(app::setup_app(state, nullptr));
    ::unsetenv("PELLORA_DATA_DIR");
    auto rt = state.rt();
    ASSERT_TRUE(rt && rt->auth_session_store);

    // A random user keeps items left by an earlier run out of the way.
    std::string user = "usr_" + core::random_hex(6);
    EXPECT_EQ(run_table_command(rt, "auth_session_set", {{"userId", user}, {"accessToken", "acc-1"}, {"refreshToken", "ref-1"}}),
              (json{{"stored", true}}));
    // Seen from outside, under the service and the user's id.
    EXPECT_EQ(json::parse(lookup(user), nullptr, false), (json{{"accessToken", "acc-1"}, {"refreshToken", "ref-1"}}));
    EXPECT_EQ(run_table_command(rt, "auth_session_get", {{"userId", user}}),
              (json{{"accessToken", "acc-1"}, {"refreshToken", "ref-1"}}));

    EXPECT_EQ(run_table_command(rt, "auth_session_clear", {{"userId", user}}), json());
    // Looked up from outside as well, since auth_session_get also answers null for an item it
    // can't read.
    EXPECT_EQ(lookup(user), "");
    EXPECT_EQ(run_table_command(rt, "auth_session_get", {{"userId", user}}), json());
}

}  // namespace
