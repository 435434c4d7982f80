#pragma once

// The backend command line as an agent uses it, against the development
// backend, with the person's own hand in the app beside it.
#include "visibility_cli_fixture.hpp"

namespace pellora::testing {

// The visibility commands' world (a person, a project, the agents' sign-in
// in a session's folder) with the person's own bearer for what they do in
// the app: approve codes, decline requests, link accounts.
class AgentCli : public VisibilityCli {
protected:
    void SetUp() override {
        VisibilityCli::SetUp();
        json person = call("POST", "/auth/native/password", {{"email", "ana@example.com"}, {"password", "correct horse"}}).second;
        m_bearer = person["accessToken"];
        m_user = person["user"]["id"];
    }

    // An account of the platform, linked to the project unless said: its destination id.
    std::string account(const std::string& provider, bool broker = false, bool linked = true) {
        auto made = call("POST", "/__control/social/connections",
                         {{"userId", m_user}, {"provider", provider}, {"name", "Acme"}, {"broker", broker},
                          {"projects", linked ? json::array({m_project}) : json::array()},
                          {"destinations", {{{"name", "Acme " + provider}, {"agentPublishing", true}}}}});
        EXPECT_EQ(made.first, 201) << made.second;
        return made.second["destinationIds"][0];
    }

    std::string content(const std::string& title) {
        auto made = run({"content", "create", "--project", m_project, "--title", title, "--body", "Tea, half price"});
        EXPECT_TRUE(made) << made.error();
        return made ? made->data["id"].get<std::string>() : "";
    }

    // How many requests reached this path (by any method, or by this one).
    int backend_calls(const std::string& path, const std::string& method = "") {
        auto log = m_backend->requests();
        EXPECT_TRUE(log) << log.error();
        int count = 0;
        if (log)
            for (const auto& request : *log) count += request["path"] == path && (method.empty() || request["method"] == method);
        return count;
    }

    std::string m_bearer, m_user;
};

}  // namespace pellora::testing
