// `pellora visibility save --audit work/a.json`, which the policy lets a
// tainted conversation run after checking that name, read by the real
// backend command line while a second process swaps a link in for the file:
// the session's sign-in beside it never reaches the backend.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "link_swapper.hpp"
#include "platform/processes/exec_strings.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/policy_types.hpp"
#include "visibility_cli_fixture.hpp"


namespace fs = std::filesystem;
using nlohmann::json;
using VisibilityCli = pellora::testing::VisibilityCli;

namespace {

struct ProgramRun {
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

    // The program as the in-session command hands it a session's command.
    ProgramRun run_program(const std::string& mutation) {
        fs::path out = m_root / ("out-" + mutation);
        auto args = pellora::platform::command_line(
            fs::path(PELLORA_BINARY_DIR) / "src" / "pellora-cli",
            {"visibility", "save", "--kind", "site_audit", "--audit", "work/a.json", "--mutation-id", mutation});
        pellora::platform::ExecStrings env({"PELLORA_CONFIG_DIR=" + m_config.path().string(), "PELLORA_PROFILE=default",
                                            "PELLORA_PROJECT_ID=" + m_project,
                                            "PELLORA_SESSION_DIR=" + m_session.path().string(), "PELLORA_OUTPUT=json",
                                            "PATH=/usr/bin:/bin"});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, m_session.path().c_str());
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, args.data()[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ProgramRun result;
        if (spawned != 0) return result;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(out);
        result.answer = json::parse(in, nullptr, false);
        return result;
    }

    // No request carried what the link leads to.
    void expect_secret_never_sent() {
        auto log = m_backend->requests();
        ASSERT_TRUE(log) << log.error();
        for (const auto& request : *log)
            EXPECT_EQ(request.dump().find("SECRET-REFRESH-TOKEN"), std::string::npos) << request["path"];
    }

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
    ProgramRun refused = run_program("m-1");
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
        ProgramRun run_result = run_program("m-" + std::to_string(i));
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

}  // namespace
