/*
 * Exercises the credential lease requests end to end against the system keyring: reading, listing,
 * taking a lease, writing back through it and letting it go. Each test but the last builds a fresh
 * world that joins a keyring, a provider registry and a hand-moved clock, then sends operations by
 * name and compares the JSON that comes back. A begin request hands out a lease token with the
 * current credential, and the matching end request takes that token and may store a new value.
 * Leases live in the registry, so requests on different threads contend for the same ones. The
 * last test skips the registry and reads from a stub store whose reads fail.
 */
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "core/random.hpp"
#include "platform/secret_store.hpp"
#include "providers/registry.hpp"
#include "sessions/policy/credential_leases.hpp"

using namespace pellora::sessions;
using nlohmann::json;
using namespace std::chrono_literals;
namespace providers = pellora::providers;

namespace {

// A registry over gnome-keyring under a service of this test's own, with one
// key provider and one sign-in provider, and a clock the test moves.
struct LeaseWorld {
    pellora::testing::TempDir dir;
    // The random suffix keeps runs apart, so entries left by an aborted run or a parallel one
    // don't show up here.
    std::shared_ptr<pellora::platform::KeychainStore> store =
        pellora::platform::make_keychain_store("app.pellora.providers.test-" + pellora::core::random_hex(4));
    std::shared_ptr<providers::ProviderRegistry> registry;
    // Read once and then frozen: real waiting doesn't age a lease by this clock, so a test has to
    // add to it.
    providers::CredentialLeaseTable::Clock::time_point now = providers::CredentialLeaseTable::Clock::now();
    // The number on the sign-in equals the record's added_at set in the constructor. The two must
    // agree for a write-back to be accepted.
    CredentialRefs refs = {
        {"openai", {CredentialRef::Kind::ApiKey, 0, "p-openai"}},
        {"claude", {CredentialRef::Kind::SignIn, 100, "signin:claude"}},
        {"local", {CredentialRef::Kind::None, 0, "none:local"}},
    };

    LeaseWorld() {
        providers::Config config;
        providers::Record signin;
        signin.id = "p-claude";
        signin.kind = "claude";
        signin.name = "Claude sign-in";
        signin.added_at = 100;
        signin.status = "ok";
        signin.auth = "signin";
        config.providers.push_back(signin);
        registry = std::make_shared<providers::ProviderRegistry>(dir.path() / "providers.json", store, config);
        // The lambda holds this, so the world must stay where it was built and outlive any request
        // on another thread.
        registry->leases.now = [this] { return now; };
    }
    // Removes the two accounts the tests write. A test that stores under another account must add
    // it here, or the entry stays in the user's keyring. Results are ignored because a test may
    // not have stored both.
    ~LeaseWorld() {
        for (auto account : {"p-openai", "signin:claude"}) (void)store->remove(account);
    }

    // Folds success and failure into one JSON value, so a test can compare either with a single
    // equality. An error becomes an object with code and message.
    json ask(std::string_view op, json payload) {
        auto answer = answer_credential_lease(*registry, refs, op, payload);
        return answer ? *answer : json{{"code", answer.error().code}, {"message", answer.error().message}};
    }
};

const json oauth = {{"type", "oauth"}, {"access", "acc-1"}, {"refresh", "ref-1"}};

TEST(CredentialLeases, ReadsAndLists) {
    LeaseWorld w;
    EXPECT_EQ(w.ask("cred.read", {{"providerId", "openai"}}), nullptr);
    EXPECT_EQ(w.ask("cred.list", json::object()), json::array()) << "nothing stored";
    ASSERT_TRUE(w.store->set("p-openai", "sk-12345678"));
    ASSERT_TRUE(w.store->set("signin:claude", oauth.dump()));
    EXPECT_EQ(w.ask("cred.read", {{"providerId", "openai"}}), (json{{"type", "api_key"}, {"key", "sk-12345678"}}));
    EXPECT_EQ(w.ask("cred.read", {{"providerId", "claude"}}), oauth);
    EXPECT_EQ(w.ask("cred.read", {{"providerId", "gemini"}}), nullptr);
    auto list = w.ask("cred.list", json::object());
    // Two of the three refs are listed: the local one has no credential to store.
    EXPECT_EQ(list.size(), 2u);
    ASSERT_TRUE(w.store->set("signin:claude", "not json"));
    EXPECT_EQ(w.ask("cred.read", {{"providerId", "claude"}}), nullptr) << "a sign-in that isn't oauth reads as none";
    EXPECT_EQ(w.ask("cred.delete", {{"providerId", "openai"}}),
              (json{{"code", "unsupported"}, {"message", "Keys and sign-ins are removed in AI providers."}}));
    EXPECT_EQ(w.ask("cred.steal", json::object()),
              (json{{"code", "unknown_op"}, {"message", "Unknown request: cred.steal"}}));
}

TEST(CredentialLeases, ASecondLeaseWaitsForTheFirst) {
    LeaseWorld w;
    ASSERT_TRUE(w.store->set("signin:claude", oauth.dump()));
    auto first = w.ask("cred.modify_begin", {{"providerId", "claude"}});
    ASSERT_TRUE(first["lease"].get<std::string>().starts_with("l-"));
    // Two characters of prefix plus sixteen of token.
    EXPECT_EQ(first["lease"].get<std::string>().size(), 18u);
    EXPECT_EQ(first["credential"], oauth);

    // The request blocks its caller while the first lease is held, so it needs its own thread.
    // Still pending after 300ms is the evidence that it waits.
    auto second = std::async(std::launch::async, [&] { return w.ask("cred.modify_begin", {{"providerId", "claude"}}); });
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    json refreshed = {{"type", "oauth"}, {"access", "acc-2"}, {"refresh", "ref-2"}};
    auto ended = w.ask("cred.modify_end", {{"lease", first["lease"]}, {"write", true}, {"credential", refreshed}});
    EXPECT_EQ(ended, (json{{"credential", refreshed}}));
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    auto lease = second.get();
    // The waiter gets the refreshed value, not the one stored when it asked, so two holders in
    // turn never both spend ref-1.
    EXPECT_EQ(lease["credential"], refreshed);

    // Sixty seconds on, the lease is gone: nothing is written.
    w.now += 61s;
    EXPECT_EQ(w.ask("cred.modify_end", {{"lease", lease["lease"]}, {"write", true},
                                        {"credential", {{"type", "oauth"}, {"access", "acc-3"}}}}),
              (json{{"code", "lease"}, {"message", "That credential lease has expired."}}));
    // The first dereference unwraps the expected, the second the optional inside it.
    EXPECT_EQ(json::parse(**w.store->get("signin:claude")), refreshed);
    // and no longer blocks a new one.
    EXPECT_TRUE(w.ask("cred.modify_begin", {{"providerId", "claude"}}).contains("lease"));
}

TEST(CredentialLeases, WritesBackOnlyWhatFitsAndWhileTheSignInHolds) {
    LeaseWorld w;
    ASSERT_TRUE(w.store->set("signin:claude", oauth.dump()));
    // Every lease taken through this helper is ended before the same provider is asked for again.
    // That holds for refused writes too: the clock stands still, so a lease kept after a refusal
    // would not expire and the next begin would find it held.
    auto begin = [&](const char* provider) { return w.ask("cred.modify_begin", {{"providerId", provider}})["lease"]; };

    EXPECT_EQ(w.ask("cred.modify_end", {{"lease", begin("claude")}, {"write", true}, {"credential", {{"type", "oauth"}}}}),
              (json{{"code", "unsupported"}, {"message", "Only a sign-in can be stored here."}}));
    EXPECT_EQ(w.ask("cred.modify_end", {{"lease", begin("openai")}, {"write", true}, {"credential", oauth}}),
              (json{{"code", "unsupported"}, {"message", "Only an API key can be stored for this provider."}}));
    EXPECT_EQ(w.ask("cred.modify_end", {{"lease", begin("openai")}, {"write", true},
                                        {"credential", {{"type", "api_key"}, {"key", "sk-new-key"}}}}),
              (json{{"credential", {{"type", "api_key"}, {"key", "sk-new-key"}}}}));
    EXPECT_EQ(w.ask("cred.modify_end", {{"lease", begin("local")}}), (json{{"credential", nullptr}}));
    EXPECT_EQ(w.ask("cred.modify_begin", {{"providerId", "nobody"}})["credential"], nullptr);
    // With no write flag, end stores nothing and answers with what the keyring holds, which also
    // shows the refused write above left it untouched.
    EXPECT_EQ(w.ask("cred.modify_end", {{"lease", begin("claude")}}), (json{{"credential", oauth}})) << "a read";

    // The person signed in again meanwhile: the agent's refresh is refused.
    auto lease = begin("claude");
    auto config = w.registry->copy_config();
    // The ref still says 100 while the record now says 200, and that mismatch marks the sign-in as
    // replaced. The lease has to be taken before this change for the test to mean anything.
    config.providers[0].added_at = 200;
    json replaced = {{"type", "oauth"}, {"access", "person-new"}};
    ASSERT_TRUE(w.store->set("signin:claude", replaced.dump()));
    w.registry->replace_config(config);
    EXPECT_EQ(w.ask("cred.modify_end", {{"lease", lease}, {"write", true}, {"credential", oauth}}),
              (json{{"code", "signed_out"}, {"message", "This sign-in was signed out or replaced in AI providers."}}));
    EXPECT_EQ(json::parse(**w.store->get("signin:claude")), replaced);
}

TEST(CredentialLeases, ARunMasksWhatItLeasedAndReleasesItsLeases) {
    LeaseWorld w;
    ASSERT_TRUE(w.store->set("p-openai", "sk-abcde"));
    // The access value has five characters and stays readable in the redacted text below, while
    // the eight-character key is masked. Masking very short values would blot out ordinary words.
    ASSERT_TRUE(w.store->set("signin:claude", json{{"type", "oauth"}, {"access", "short"}}.dump()));
    LeasedSecrets run;
    run.collect(w.ask("cred.read", {{"providerId", "openai"}}));
    auto lease = w.ask("cred.modify_begin", {{"providerId", "claude"}});
    // Collect accepts a bare credential, as above, and also a whole begin answer, whose lease
    // token is what the release below works from.
    run.collect(lease);

    EXPECT_EQ(run.redact_text("401 for key sk-abcde, access short"), "401 for key [redacted], access short");
    // Every occurrence inside a nested string value is masked, but object keys are left as they
    // are.
    EXPECT_EQ(run.redact_json(json{{"error", {{"message", "bad sk-abcde sk-abcde"}}}, {"sk-abcde", 1}}),
              (json{{"error", {{"message", "bad [redacted] [redacted]"}}}, {"sk-abcde", 1}}));

    // The clock hasn't moved, so expiry can't be what lets the next request through.
    run.release_leases(*w.registry);
    auto next = std::async(std::launch::async, [&] { return w.ask("cred.modify_begin", {{"providerId", "claude"}}); });
    EXPECT_EQ(next.wait_for(5s), std::future_status::ready) << "the run's lease was released";
}

TEST(CredentialLeases, AStoreThatFailsIsNamed) {
    // No Secret Service behind this account name's service: a store whose
    // reads fail stands in for a locked or missing keyring.
    struct Failing final : pellora::platform::KeychainStore {
        // An error differs from an empty optional, which means nothing is stored. Reporting the
        // failure as empty would make a locked keyring look like a missing key.
        std::expected<std::optional<std::string>, std::string> get(std::string_view) override {
            return std::unexpected(std::string("no keyring"));
        }
        std::expected<void, std::string> set(std::string_view, std::string_view) override { return {}; }
        std::expected<void, std::string> remove(std::string_view) override { return {}; }
    };
    Failing failing;
    // Called directly with a ref, so neither a registry nor a real keyring is needed. The store's
    // own message ends up after the colon in the error text.
    auto answer = read_stored_credential(failing, {CredentialRef::Kind::ApiKey, 0, "p-openai"});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "store");
    EXPECT_EQ(answer.error().message, "Couldn’t read the key from the system keyring: no keyring");
}

}  // namespace
