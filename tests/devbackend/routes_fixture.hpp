#pragma once

// One development backend per suite of route tests, emptied before each
// test, a plain HTTP client on it, and people signed up through its control
// routes.
#include <gtest/gtest.h>

#include <httplib.h>

#include <memory>
#include <string>

#include "testing/backend/harness/dev_backend.hpp"

namespace pellora::testing {

struct Answer {
    int status = 0;
    nlohmann::json body;
    httplib::Headers headers;
};

class RoutesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = DevBackend::start();
        ASSERT_TRUE(started) << started.error();
        backend = std::move(*started);
    }
    static void TearDownTestSuite() { backend.reset(); }
    void SetUp() override {
        ASSERT_TRUE(backend);
        ASSERT_TRUE(backend->reset());
        client = std::make_unique<httplib::Client>(backend->base_url());
    }

    // An empty body reads as null; one that isn't JSON as discarded.
    static Answer read(const httplib::Result& result) {
        if (!result) return {};
        return {result->status, result->body.empty() ? nlohmann::json() : nlohmann::json::parse(result->body, nullptr, false),
                result->headers};
    }
    static httplib::Headers bearer(const std::string& access) { return {{"Authorization", "Bearer " + access}}; }

    // A person added through the control routes and signed in with their
    // password: the sign-in's answer ({accessToken, user, …}).
    nlohmann::json sign_up(const std::string& email, const std::string& password = "correct horse") {
        auto added = read(client->Post("/__control/auth/users", nlohmann::json{{"email", email}, {"password", password}}.dump(),
                                       "application/json"));
        EXPECT_EQ(added.status, 200) << added.body;
        auto signed_in = read(client->Post("/auth/native/password", nlohmann::json{{"email", email}, {"password", password}}.dump(),
                                           "application/json"));
        EXPECT_EQ(signed_in.status, 200) << signed_in.body;
        return signed_in.body;
    }

    static inline std::unique_ptr<DevBackend> backend;
    std::unique_ptr<httplib::Client> client;
};

}  // namespace pellora::testing
