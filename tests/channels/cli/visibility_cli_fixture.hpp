/*
 * Gives each test a command line that is already signed in to a development backend of its own.
 * SetUp makes a person and a project, opens an agents' session and leaves its sign-in in a file,
 * which run reads back each time it carries out a command. call talks to the same backend
 * directly, for preparing data or checking results apart from the commands. Commands take their
 * folder and variables from m_around, so a test changes its session by changing that, and files
 * made with write can be named by relative path.
 */
#pragma once

// The backend command line's commands run against the development backend,
// signed in as a session's agents are, from a session folder.
#include <fstream>

#include <gtest/gtest.h>

#include "command_line.hpp"
#include "commands.hpp"
#include "core/clock.hpp"
#include "fixture.hpp"
#include "signin.hpp"
#include "testing/backend/harness/dev_backend.hpp"

namespace pellora::testing {

namespace cli = pellora::cli;
namespace sessions = pellora::sessions;
using nlohmann::json;

class VisibilityCli : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = DevBackend::start();
        ASSERT_TRUE(started) << started.error();
        m_backend = std::move(*started);
        // The person has to exist before the sign-in below. A failed ASSERT in SetUp also keeps
        // the test body from running on a half-made fixture.
        ASSERT_EQ(call("POST", "/__control/auth/users", {{"email", "ana@example.com"}, {"password", "correct horse"}}).first, 200);
        json person = call("POST", "/auth/native/password", {{"email", "ana@example.com"}, {"password", "correct horse"}}).second;
        std::string bearer = person["accessToken"];
        auto project = call("POST", "/projects", {{"name", "Acme"}}, bearer);
        ASSERT_EQ(project.first, 201);
        m_project = project.second["id"];
        // The agents' own sign-in, as the app hands it to a session.
        auto agents = call("POST", "/auth/cli/sessions", json::object(), bearer);
        ASSERT_EQ(agents.first, 201) << agents.second;
        // The tokens are the agents' own, while the user is the person who signed in. The access
        // token is given ten minutes (600,000 ms) from now.
        sessions::Credentials credentials{m_backend->base_url(), agents.second["accessToken"], agents.second["refreshToken"],
                                          pellora::core::now_millis() + 600'000,
                                          {person["user"]["id"], "ana@example.com"}, agents.second["session"]["id"]};
        ASSERT_TRUE(sessions::write_agent_credentials_file(m_config.path(), credentials));
        m_around.cwd = m_session.path();
        m_around.env = {{"PELLORA_PROJECT_ID", m_project}, {"PELLORA_SESSION_ID", "session-7"}};
    }

    // Returns the status and the parsed body. No answer at all gives status 0 and null, and a body
    // that isn't JSON gives a discarded value instead of an exception. A method other than POST or
    // PUT goes out as GET.
    std::pair<int, json> call(const std::string& method, const std::string& path, const json& body, const std::string& bearer = "") {
        pellora::platform::HttpClient client;
        std::string text = body.dump();
        std::vector<pellora::platform::HttpHeader> headers{{"Content-Type", "application/json"}};
        if (!bearer.empty()) headers.push_back({"Authorization", "Bearer " + bearer});
        const auto verb = method == "POST" ? pellora::platform::HttpMethod::Post
                          : method == "PUT" ? pellora::platform::HttpMethod::Put
                                            : pellora::platform::HttpMethod::Get;
        auto answer = client.send({verb, m_backend->url(path), headers, text});
        if (!answer) return {0, json()};
        return {answer->status, json::parse(answer->body, nullptr, false)};
    }

    // Follows a command through its stages: words that don't parse become a “usage” error, then
    // come the refusals made before running, and only then is a backend client made. The sign-in
    // is read without a check, so SetUp must have written it.
    cli::Outcome run(const std::vector<std::string>& args) {
        auto invocation = cli::parse_command_line(args);
        if (!invocation) return std::unexpected(json{{"code", "usage"}, {"message", invocation.error()}});
        if (auto refused = cli::refused_before_running(*invocation, m_around)) return std::unexpected(*refused);
        cli::Backend backend(*cli::read_sign_in(m_config.path()), m_backend->base_url(), std::chrono::seconds(20));
        return cli::run_command(*invocation, backend, m_around);
    }

    // Makes missing folders first, so the name may hold a path.
    void write(const std::string& name, const json& value) {
        std::filesystem::create_directories((m_session.path() / name).parent_path());
        std::ofstream(m_session.path() / name) << value.dump();
    }

    // A small audit with one check passed and one failed. The scores are fixed figures, not worked
    // out from the two checks. Each call builds a new value, so a test can alter its copy and
    // still compare with the original.
    static json audit() {
        return {{"siteUrl", "https://acme.example"},
                {"checklistVersion", 1},
                {"seoScore", 80},
                {"aeoScore", 40},
                {"pages", {"https://acme.example/"}},
                {"checks", {{{"id", "seo.https"}, {"score", "seo"}, {"result", "pass"}, {"points", 10}},
                            {{"id", "aeo.llmstxt"}, {"score", "aeo"}, {"result", "fail"}, {"points", 5}}}}};
    }

    std::unique_ptr<DevBackend> m_backend;
    // The sign-in is kept apart from the folder the commands work in.
    TempDir m_config, m_session;
    cli::Surroundings m_around;
    std::string m_project;
};

}  // namespace pellora::testing
