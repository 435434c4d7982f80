/*
 * Tests the commands that store, read and clear a user's sign-in tokens, with an in-memory store
 * in place of the system's. The fixture and its runtime share that store, so a test can plant
 * foreign items in it or make it fail and then watch what the commands answer. With a failing or
 * absent store the tests turn to the file form, checking the modes of the data directory and
 * session.json. A last test, for non-release builds, covers app_config, which needs no runtime.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "auth_session_fixture.hpp"
#include "platform/memory_keychain_store.hpp"
#include "platform/plugins/store_plugin.hpp"

using namespace pellora;
using pellora::testing::AuthTempDir;
using pellora::testing::run_table_command;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The mask drops the file type bits: a regular file's 0100600 becomes 0600. A path that doesn't
// exist leaves the zeroed struct as it is and gives 0, which matches none of the expected modes.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class AuthSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The "data" subdirectory isn't created by AuthTempDir, so a test can see whether a
        // command makes it.
        rt = sessions::SessionRuntime::create({.data_dir = dir.path / "data"});
        rt->auth_session_store = store;
    }
    std::expected<json, json> run(std::string_view name, const json& args) { return run_table_command(rt, name, args); }

    // Declared before the runtime, so it is destroyed after it: the fixture lets go of the runtime
    // before the directory is removed.
    AuthTempDir dir;
    std::shared_ptr<platform::MemoryKeychainStore> store = platform::make_memory_keychain_store();
    std::shared_ptr<sessions::SessionRuntime> rt;
};

TEST_F(AuthSession, TokensAreKeptPerUserAndCleared) {
    EXPECT_EQ(run("auth_session_get", {{"userId", "u1"}}), json());
    EXPECT_EQ(run("auth_session_set", {{"userId", "u1"}, {"accessToken", "a1"}, {"refreshToken", "r1"}}),
              (json{{"stored", true}}));
    // A second set for the same user replaces both tokens.
    EXPECT_EQ(run("auth_session_set", {{"userId", "u1"}, {"accessToken", "a2"}, {"refreshToken", "r2"}}),
              (json{{"stored", true}}));
    EXPECT_EQ(run("auth_session_get", {{"userId", "u1"}}), (json{{"accessToken", "a2"}, {"refreshToken", "r2"}}));
    EXPECT_EQ(run("auth_session_get", {{"userId", "u2"}}), json());

    EXPECT_EQ(run("auth_session_clear", {{"userId", "u1"}}), json());
    EXPECT_EQ(run("auth_session_get", {{"userId", "u1"}}), json());
    // Clearing a user who has nothing stored succeeds just the same.
    EXPECT_EQ(run("auth_session_clear", {{"userId", "u1"}}), json());

    // An item this program didn't write, or a damaged one, holds no sign-in.
    for (std::string foreign : {"plain text", R"({"accessToken":"a"})", R"({"accessToken":"","refreshToken":"r"})"}) {
        // The three cases are text that isn't JSON, a missing refresh token and an empty access
        // token. Each reads as signed out, not as an error.
        ASSERT_TRUE(store->set("u3", foreign));
        EXPECT_EQ(run("auth_session_get", {{"userId", "u3"}}), json()) << foreign;
    }
}

TEST_F(AuthSession, BadArgumentsAreRefusedBeforeTheStore) {
    // Makes the order of checks visible: a command that reached the store would answer
    // session_store_unavailable instead of invalid_input.
    store->fail_with("must not be reached");
    json bad_sets[] = {
        {{"userId", ""}, {"accessToken", "a"}, {"refreshToken", "r"}},
        {{"userId", std::string(257, 'u')}, {"accessToken", "a"}, {"refreshToken", "r"}},
        {{"userId", "u\n1"}, {"accessToken", "a"}, {"refreshToken", "r"}},
        {{"userId", "u1"}, {"accessToken", ""}, {"refreshToken", "r"}},
        {{"userId", "u1"}, {"accessToken", "a"}, {"refreshToken", ""}},
    };
    for (const auto& args : bad_sets) {
        auto answer = run("auth_session_set", args);
        ASSERT_FALSE(answer) << args;
        EXPECT_EQ(answer.error()["code"], "invalid_input") << args;
    }
    EXPECT_EQ(run("auth_session_get", {{"userId", ""}}).error()["code"], "invalid_input");
    EXPECT_EQ(run("auth_session_clear", {{"userId", std::string(257, 'u')}}).error()["code"], "invalid_input");
    // Only the refusal is checked, since an argument that fails decoding comes back as a plain
    // string with no code to look up.
    EXPECT_FALSE(run("auth_session_set", {{"userId", "u1"}, {"accessToken", 5}, {"refreshToken", "r"}}));
    // 256 characters is the longest id accepted: this one gets through to the failing store, while
    // 257 above was refused.
    EXPECT_TRUE(run("auth_session_get", {{"userId", std::string(256, 'u')}}).error()["code"] ==
                "session_store_unavailable");
}

TEST_F(AuthSession, WithoutASecretStoreTheFileFormIsKeptPrivate) {
    fs::path data = dir.path / "data";
    fs::create_directories(data);
    // Starts at 0755, and the file below at 0644, so the 0700 and 0600 expected later can only
    // come from the command tightening them.
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(data / "session.json") << "{}";
    fs::permissions(data / "session.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read);
    store->fail_with("Couldn't access platform secure storage: no owner");

    ::testing::internal::CaptureStderr();
    auto answer = run("auth_session_set", {{"userId", "u1"}, {"accessToken", "secret-access"}, {"refreshToken", "secret-refresh"}});
    std::string said = ::testing::internal::GetCapturedStderr();
    // For set, an unreachable store is not an error: the command succeeds with stored false and
    // passes on the store's own message as the reason.
    EXPECT_EQ(answer, (json{{"stored", false}, {"reason", "Couldn't access platform secure storage: no owner"}}));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("no owner"), std::string::npos);
    // Both tokens begin with "secret-", so one search shows that neither was printed.
    EXPECT_EQ(said.find("secret-"), std::string::npos) << said;
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "session.json"), 0600u);

    // The store plug-in's later writes of the file stay the user's alone.
    platform::StorePlugin plugin(data);
    // The plug-in answers through a callback. Waiting on the future keeps the promise, captured by
    // reference, alive until the answer is in.
    auto call = [&](std::string_view command, const json& args) {
        std::promise<platform::PluginAnswer> answered;
        plugin.call(command, args, [&](platform::PluginAnswer result) { answered.set_value(std::move(result)); });
        return answered.get_future().get();
    };
    ASSERT_TRUE(call("load", {{"path", "session.json"}}));
    ASSERT_TRUE(call("set", {{"path", "session.json"}, {"key", "session"}, {"value", {{"accessToken", "a"}}}}));
    ASSERT_TRUE(call("save", {{"path", "session.json"}}));
    // Checked again after the save, which would show up here if it wrote the file with wider
    // modes.
    EXPECT_EQ(mode_of(data / "session.json"), 0600u);

    // Get and clear, unlike set, have no file form to fall back on and answer with an error.
    EXPECT_EQ(run("auth_session_get", {{"userId", "u1"}}).error()["code"], "session_store_unavailable");
    EXPECT_EQ(run("auth_session_clear", {{"userId", "u1"}}).error()["code"], "session_store_unavailable");
}

TEST_F(AuthSession, RuntimeWithoutAStoreAnswersLikeAnUnreachableOne) {
    // A null store must be handled like a failing one: set still succeeds with stored false.
    rt->auth_session_store.reset();
    ::testing::internal::CaptureStderr();
    auto answer = run("auth_session_set", {{"userId", "u1"}, {"accessToken", "a"}, {"refreshToken", "r"}});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["stored"], false);
    EXPECT_EQ(mode_of(dir.path / "data"), 0700u);  // made for the file form
}

#ifndef PELLORA_RELEASE_BUILD
TEST(AppConfig, HandsThePageTheBackendAddressOfTheEnvironment) {
    const char* old = std::getenv("PELLORA_API_BASE");
    // Copied now because the setenv calls below may invalidate the pointer; afterwards old only
    // tells whether the variable was set at all.
    std::string saved = old ? old : "";
    ::setenv("PELLORA_API_BASE", "http://127.0.0.1:4321/", 1);
    auto answer = run_table_command(nullptr, "app_config", json::object());
    ::setenv("PELLORA_API_BASE", "", 1);
    auto fallback = run_table_command(nullptr, "app_config", json::object());
    // The environment belongs to the whole process, so it is restored before the first ASSERT,
    // which could leave the test early.
    if (old) ::setenv("PELLORA_API_BASE", saved.c_str(), 1); else ::unsetenv("PELLORA_API_BASE");
    // Development builds trust the project's own key, so their updater is set up.
    ASSERT_TRUE(answer);
    // The trailing slash is dropped, so paths can be appended to the address.
    EXPECT_EQ((*answer)["apiBase"], "http://127.0.0.1:4321");
    EXPECT_EQ((*answer)["updates"], true);
    ASSERT_TRUE(fallback);
    // An empty variable counts as unset and gives the built-in https address.
    EXPECT_TRUE((*fallback)["apiBase"].get<std::string>().starts_with("https://")) << *fallback;
}
#endif

}  // namespace
