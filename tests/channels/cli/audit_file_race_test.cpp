// `pellora visibility save --audit work/a.json`, which the policy lets a
// tainted conversation run after checking that name, run by the real
// in-session command and backend command line while a second process swaps
// a symbolic link in for the file, or gives the session's sign-in a second
// name there: the sign-in never reaches the backend.
#include "cli_program.hpp"
#include "link_swapper.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/policy_types.hpp"
#include "visibility_cli_fixture.hpp"


namespace fs = std::filesystem;
using nlohmann::json;
using VisibilityCli = pellora::testing::VisibilityCli;

namespace {

struct AuditRun {
    int exit_code = -1;
    json answer;
};

class AuditFileRace : public VisibilityCli {
protected:
    void SetUp() override {
        VisibilityCli::SetUp();
        m_root = fs::canonical(m_outside.path());
        json genuine = audit();
        genuine["siteUrl"] = "https://genuine.example";
        write("work/a.json", genuine);
        std::ofstream(m_root / "genuine.json") << genuine.dump();
        // What a link would bring: shaped as an audit, so that nothing but
        // the read itself keeps it from being saved.
        json secret = audit();
        secret["siteUrl"] = "https://secret.example";
        secret["refreshToken"] = "SECRET-REFRESH-TOKEN";
        std::ofstream(m_root / "credentials.json") << secret.dump();
    }

    // The in-session command, which hands a site audit on to the backend
    // command line beside it.
    AuditRun run_program(const std::string& mutation) {
        auto ran = pellora::testing::run_program(
            pellora::testing::in_session_command(m_root / "bin"),
            {"visibility", "save", "--kind", "site_audit", "--audit", "work/a.json", "--mutation-id", mutation},
            {"PELLORA_CONFIG_DIR=" + m_config.path().string(), "PELLORA_PROFILE=default", "PELLORA_PROJECT_ID=" + m_project,
             "PELLORA_SESSION_DIR=" + m_session.path().string(), "PELLORA_OUTPUT=json", "PELLORA_PANEL_URL=http://127.0.0.1:9",
             "PELLORA_AGENT_TOKEN=" + std::string(48, 'a'), "PATH=/usr/bin:/bin"},
            m_session.path(), m_root / ("out-" + mutation));
        return {ran.exit_code, json::parse(ran.out, nullptr, false)};
    }

    // No request carried the text.
    void expect_never_sent(const std::string& secret) {
        auto log = m_backend->requests();
        ASSERT_TRUE(log) << log.error();
        for (const auto& request : *log) EXPECT_EQ(request.dump().find(secret), std::string::npos) << request["path"];
    }
    void expect_secret_never_sent() { expect_never_sent("SECRET-REFRESH-TOKEN"); }

    pellora::testing::TempDir m_outside;
    fs::path m_root;
};

TEST_F(AuditFileRace, ALinkPutInAfterThePolicyCheckedTheNameIsRefused) {
    pellora::sessions::PolicyContext context;
    context.session_id = "s0123456789ab";
    context.agent_id = "a1b2c3";
    context.session_dir = fs::canonical(m_session.path());
    context.project_id = m_project;
    pellora::sessions::PolicyFile tainted;
    tainted.taint = pellora::sessions::Taint{{{"web_fetch", "https://x", 1}}, 1};
    pellora::sessions::Decide request;
    request.call_id = "c1";
    request.tool = "bash";
    request.args = {{"command", "pellora visibility save --kind site_audit --audit work/a.json --mutation-id m-1"}};
    ASSERT_EQ(evaluate_tool_call(context, tainted, request).kind, pellora::sessions::Evaluation::Kind::Allow);

    fs::remove(m_session.path() / "work/a.json");
    fs::create_symlink(m_root / "credentials.json", m_session.path() / "work/a.json");
    AuditRun refused = run_program("m-1");
    EXPECT_EQ(refused.exit_code, 2) << refused.answer;
    EXPECT_EQ(refused.answer["error"]["code"], "usage");
    EXPECT_EQ(refused.answer["error"]["message"],
              "The audit file work/a.json can’t be read: it goes through a symbolic link, which commands don’t follow in "
              "this session’s folder.");
    expect_secret_never_sent();
}

TEST_F(AuditFileRace, ALinkSwappedInWhileTheCommandRunsIsNeverFollowed) {
    pellora::testing::LinkSwapper swapper(m_session.path() / "work/a.json", m_root / "genuine.json",
                                          m_root / "credentials.json");
    ASSERT_TRUE(swapper.running());
    for (int i = 0; i < 10; ++i) {
        AuditRun run_result = run_program("m-" + std::to_string(i));
        if (run_result.exit_code == 0) {
            EXPECT_EQ(run_result.answer["data"]["snapshot"]["siteUrl"], "https://genuine.example");
        } else {
            EXPECT_EQ(run_result.exit_code, 2) << run_result.answer;
            EXPECT_NE(run_result.answer["error"]["message"].get<std::string>().find("symbolic link"), std::string::npos)
                << run_result.answer;
        }
    }
    expect_secret_never_sent();
}

// The session's own sign-in, given a second name in the session by another
// process, reads as a session file to the kernel: what has two names is
// refused whatever it holds, and nothing is sent.
TEST_F(AuditFileRace, AHardLinkToTheSessionsSignInIsNeverSent) {
    auto signed_in = pellora::cli::read_sign_in(m_config.path());
    ASSERT_TRUE(signed_in);
    const std::string access_token = signed_in->credentials.access_token;
    fs::remove(m_session.path() / "work/a.json");
    ASSERT_TRUE(pellora::testing::hard_link_by_another_process(m_config.path() / "credentials.json",
                                                               m_session.path() / "work/a.json"));
    AuditRun refused = run_program("m-1");
    EXPECT_EQ(refused.exit_code, 2) << refused.answer;
    EXPECT_EQ(refused.answer["error"]["message"],
              "The audit file work/a.json can’t be read: it is a hard link (a file with more than one name), which "
              "commands don’t read for an agent: use a copy of the file instead.");
    expect_never_sent(access_token);
}

}  // namespace
