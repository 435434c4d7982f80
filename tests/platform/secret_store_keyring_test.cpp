// Runs against gnome-keyring's Secret Service in a private D-Bus session
// (testing/keyring). Each test uses service names of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/random.hpp"
#include "platform/secret_store.hpp"

using namespace pellora::platform;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What a read answered, as one comparable text.
std::string shown(const std::expected<std::optional<std::string>, std::string>& read) {
    if (!read) return "error: " + read.error();
    return read->has_value() ? "secret: " + **read : "nothing";
}

std::string unique_service() { return "test.pellora." + pellora::core::random_hex(6); }

// Runs a shell command, optionally feeding it bytes, and answers its output.
std::string run(const std::string& command, std::string_view input = {}) {
    std::string output;
    if (!input.empty()) {
        FILE* pipe = ::popen(command.c_str(), "w");
        EXPECT_NE(pipe, nullptr);
        std::fwrite(input.data(), 1, input.size(), pipe);
        EXPECT_EQ(::pclose(pipe), 0) << command;
        return output;
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// How many items the Secret Service holds for (service, account), whoever
// wrote them.
int items_for(const std::string& service, const std::string& account) {
    std::string listing = run("secret-tool search --all service " + service + " account " + account + " 2>/dev/null");
    int count = 0;
    for (std::size_t at = 0; (at = listing.find("\n[", at)) != std::string::npos; ++at) ++count;
    if (listing.starts_with("[")) ++count;
    return count;
}

}  // namespace

TEST(SecretStoreKeyring, KeepsReplacesAndRemovesSecrets) {
    auto service = unique_service();
    auto store = make_keychain_store(service);

    EXPECT_EQ(shown(store->get("never-set")), "nothing");
    EXPECT_TRUE(store->remove("never-set"));

    ASSERT_TRUE(store->set("alice", "first secret"));
    EXPECT_EQ(shown(store->get("alice")), "secret: first secret");

    // Replacing keeps one item; the secret may be any text, long or empty.
    std::string second = "sk-ÄÖÜ \"quoted\" " + std::string(5000, 'x');
    ASSERT_TRUE(store->set("alice", second));
    EXPECT_EQ(shown(store->get("alice")), "secret: " + second);
    EXPECT_EQ(items_for(service, "alice"), 1);
    ASSERT_TRUE(store->set("alice", ""));
    EXPECT_EQ(shown(store->get("alice")), "secret: ");

    ASSERT_TRUE(store->remove("alice"));
    EXPECT_EQ(shown(store->get("alice")), "nothing");
    EXPECT_EQ(items_for(service, "alice"), 0);
    EXPECT_TRUE(store->remove("alice"));
}

TEST(SecretStoreKeyring, StoresOfDifferentServicesNeverSeeEachOther) {
    auto service_a = unique_service();
    auto service_b = unique_service();
    auto a = make_keychain_store(service_a);
    auto b = make_keychain_store(service_b);

    ASSERT_TRUE(a->set("shared-account", "secret of a"));
    EXPECT_EQ(shown(b->get("shared-account")), "nothing");
    ASSERT_TRUE(b->set("shared-account", "secret of b"));

    EXPECT_EQ(shown(a->get("shared-account")), "secret: secret of a");
    EXPECT_EQ(shown(b->get("shared-account")), "secret: secret of b");

    ASSERT_TRUE(b->remove("shared-account"));
    EXPECT_EQ(shown(a->get("shared-account")), "secret: secret of a");
    ASSERT_TRUE(a->remove("shared-account"));
}

TEST(SecretStoreKeyring, SecretThatIsNotUtf8IsAnError) {
    auto service = unique_service();
    run("secret-tool store --label=foreign service " + service + " account raw", "\xff\xfe binary");
    auto store = make_keychain_store(service);

    auto read = store->get("raw");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Data is not UTF-8 encoded");

    // The other program's item is the same item to us.
    ASSERT_TRUE(store->remove("raw"));
    EXPECT_EQ(items_for(service, "raw"), 0);
}

// One connection serves many reads; each answer stays with its own account.
TEST(SecretStoreKeyring, ReadsOfManyAccountsAnswerEachInOrder) {
    auto service = unique_service();
    auto store = make_keychain_store(service);
    ASSERT_TRUE(store->set("a", "secret a"));
    ASSERT_TRUE(store->set("c", "secret c"));
    run("secret-tool store --label=foreign service " + service + " account raw", "\xff binary");

    std::vector<std::string> accounts = {"a", "b", "", "raw", "c", "a"};
    auto reads = store->get_each(accounts);
    std::vector<std::string> answers;
    for (const auto& read : reads) answers.push_back(shown(read));
    EXPECT_THAT(answers, ::testing::ElementsAre("secret: secret a", "nothing",
                                                "error: Attribute user is invalid: cannot be empty",
                                                "error: Data is not UTF-8 encoded", "secret: secret c",
                                                "secret: secret a"));
    EXPECT_TRUE(store->get_each({}).empty());
}

// The application holds GLib's session bus connection for its life; the
// store then asks that connection whether the secrets are served instead of
// greeting the bus on a connection of its own.
TEST(SecretStoreKeyring, WorksOverTheSessionBusTheProcessHolds) {
    GDBusConnection* held = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(held, nullptr);
    auto service = unique_service();
    auto store = make_keychain_store(service);
    ASSERT_TRUE(store->set("a", "secret a"));
    EXPECT_EQ(shown(store->get("a")), "secret: secret a");
    std::vector<std::string> accounts = {"b", "a"};
    auto reads = store->get_each(accounts);
    EXPECT_EQ(shown(reads[0]), "nothing");
    EXPECT_EQ(shown(reads[1]), "secret: secret a");
    ASSERT_TRUE(store->remove("a"));
    EXPECT_EQ(shown(store->get("a")), "nothing");
    g_object_unref(held);
}

TEST(SecretStoreKeyring, ItemIsVisibleToOtherProgramsInTheLoginCollection) {
    const std::string service = "app.pellora.channels";
    auto store = make_keychain_store(service);
    const std::string secret = "token-" + pellora::core::random_hex(8);
    ASSERT_TRUE(store->set("X", secret));

    EXPECT_EQ(run("secret-tool lookup service " + service + " account X"), secret);

    // The secret is only in the value: not in the label or an attribute.
    std::string listing = run("secret-tool search service " + service + " account X 2>&1");
    std::string described;
    for (std::size_t start = 0, end; start < listing.size(); start = end + 1) {
        end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(start, end - start);
        if (!line.starts_with("secret = ")) described += line + "\n";
    }
    EXPECT_THAT(described, HasSubstr("attribute.account = X"));
    EXPECT_THAT(described, Not(HasSubstr(secret)));

    std::string in_login = run(
        "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
        "/org/freedesktop/secrets/collection/login org.freedesktop.Secret.Collection.SearchItems "
        "dict:string:string:service," +
        service + ",account,X");
    EXPECT_THAT(in_login, HasSubstr("/org/freedesktop/secrets/collection/login/"));

    ASSERT_TRUE(store->remove("X"));
    EXPECT_EQ(run("secret-tool lookup service " + service + " account X"), "");
}

// Locks the login keyring and then deletes it, so it runs only in a world of
// its own without a display, where the keyring's prompts can't be shown and
// count as dismissed, as a person's Cancel does
// (scripts/suites/21-native-locked-keyring).
TEST(SecretStoreLockedKeyring, RefusedPromptsAreAccessErrorsAndLockedItemsStayPut) {
    if (std::getenv("PELLORA_LOCKABLE_KEYRING") == nullptr) GTEST_SKIP() << "needs a keyring of its own";
    auto service = unique_service();
    auto store = make_keychain_store(service);
    ASSERT_TRUE(store->set("kept", "secret"));
    run("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
        "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login");

    const std::string no_access = "Couldn't access platform secure storage: ";
    EXPECT_THAT(shown(store->get("kept")), ::testing::StartsWith("error: " + no_access));
    auto written = store->set("kept", "other");
    EXPECT_THAT(written ? "" : written.error(), ::testing::StartsWith(no_access));
    auto removed = store->remove("kept");
    EXPECT_THAT(removed ? "" : removed.error(), ::testing::StartsWith(no_access));

    std::string found = run(
        "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
        "org.freedesktop.Secret.Service.SearchItems dict:string:string:service," +
        service + ",account,kept");
    EXPECT_THAT(found, HasSubstr("/org/freedesktop/secrets/collection/login/"));

    // With no keyring at all (as on a machine whose first keyring was never
    // made), a write asks for a new one; that prompt refused is the same
    // access error, not a wait and not a success with nothing stored.
    run("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/collection/login "
        "org.freedesktop.Secret.Collection.Delete");
    auto first = store->set("fresh", "secret");
    EXPECT_THAT(first ? "" : first.error(), ::testing::StartsWith(no_access));
    EXPECT_EQ(shown(store->get("fresh")), "nothing");
}
