#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "channels/channel_state.hpp"
#include "channels/channel_store.hpp"
#include "platform/http/channel_transport.hpp"
#include "platform/memory_keychain_store.hpp"
#include "testing/backend/harness/dev_backend.hpp"
#include "fixture.hpp"

namespace pellora::testing {

// The channel state over a store in memory, its refused marks in a
// temporary folder and the real transport to `api_base`.
struct ChannelWorld {
    TempDir dir;
    std::shared_ptr<platform::MemoryKeychainStore> store = platform::make_memory_keychain_store();
    std::shared_ptr<channels::ChannelState> state = std::make_shared<channels::ChannelState>();

    explicit ChannelWorld(std::string api_base, std::shared_ptr<platform::KeychainStore> keychain = nullptr) {
        state->api_base = std::move(api_base);
        state->store = keychain ? std::move(keychain) : store;
        state->refused_path = dir.path() / "channels-refused.json";
        state->transport = platform::make_post_json_bearer(std::make_shared<platform::HttpClient>());
    }

    // The key of a record of user u1 at the state's origin.
    std::string key(channels::ChannelKind kind, const std::string& id) const {
        return *channels::channel_key(*state, "u1", kind, id);
    }
    void put_connection(const std::string& id, const channels::Connection& record) const {
        ASSERT_TRUE(channels::save_connection(*state, "u1", id, record));
    }
};

// The development backend, started once for a test program and reset
// before each test that asks for it.
inline testing::DevBackend& shared_backend() {
    static std::unique_ptr<testing::DevBackend> backend = [] {
        auto started = testing::DevBackend::start();
        if (!started) throw std::runtime_error(started.error());
        return std::move(*started);
    }();
    return *backend;
}

// The requests the backend received for a path, oldest first, their bodies parsed.
inline std::vector<nlohmann::json> bodies_sent_to(const std::string& path) {
    std::vector<nlohmann::json> bodies;
    auto log = shared_backend().requests();
    if (!log) return bodies;
    for (const auto& request : *log)
        if (request["path"] == path) bodies.push_back(nlohmann::json::parse(request.value("body", "null"), nullptr, false));
    return bodies;
}

inline channels::Connection connection(std::string provider, std::string access, std::optional<std::string> refresh,
                                       std::optional<std::uint64_t> expires_at, std::uint64_t stored_at = 1) {
    return {1, std::move(provider), std::move(access), std::move(refresh), expires_at, stored_at};
}

// A person of the development backend, signed in: their user id and
// bearer, and a command-line sign-in of their own for a session's agents.
struct BackendPerson {
    std::string user_id;
    std::string bearer;
    nlohmann::json cli_sign_in;  // {accessToken, refreshToken, expiresIn, user, session}
};

inline nlohmann::json post_json(const std::string& url, const nlohmann::json& body, const std::string& bearer = {}) {
    platform::HttpClient client;
    std::string text = body.dump();
    std::vector<platform::HttpHeader> headers = {{"Content-Type", "application/json"}};
    if (!bearer.empty()) headers.push_back({"Authorization", "Bearer " + bearer});
    auto answer = client.send({.method = platform::HttpMethod::Post, .url = url, .headers = headers, .body = text});
    if (!answer) return nullptr;
    return nlohmann::json::parse(answer->body, nullptr, false);
}

inline BackendPerson sign_in_person(const std::string& email) {
    auto& backend = shared_backend();
    post_json(backend.url("/__control/auth/users"), {{"email", email}, {"password", "correct horse 1"}});
    auto session = post_json(backend.url("/auth/native/password"), {{"email", email}, {"password", "correct horse 1"}});
    BackendPerson person{session["user"]["id"], session["accessToken"], nullptr};
    person.cli_sign_in = post_json(backend.url("/auth/cli/sessions"), nlohmann::json::object(), person.bearer);
    return person;
}

}  // namespace pellora::testing
