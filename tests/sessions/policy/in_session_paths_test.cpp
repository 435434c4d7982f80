// The in-session command reads and writes the files it is named as the file
// tools do: the app's records under .pellora are written only with the
// person's yes, and read (to upload or print back) only while the
// conversation hasn't read the web, the agent's own output folder aside.
#include <gtest/gtest.h>

#include "policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"

using namespace pellora::sessions;
using nlohmann::json;

namespace {

constexpr const char* reads_records =
    "This conversation read the web, and this command would also read .pellora, where the app keeps this session’s "
    "own records (terminal scrollback, other agents’ conversations).";
constexpr const char* writes_records =
    "It would write in .pellora, where the app keeps this session’s own records (terminal scrollback, other agents’ "
    "conversations).";

Evaluation decide(const PolicyContext& context, bool tainted, const std::string& command,
                  const char* mode = "allowlist") {
    return pellora::testing::decide_command(context, pellora::testing::policy_state(tainted, {}, mode), command);
}

TEST(InSessionPaths, TheAppRecordsAreReadOnlyWhileCleanAndNeverWritten) {
    pellora::testing::PolicyPlaces places;
    std::filesystem::create_directories(places.session / ".pellora/agents/a1b2c3/out");
    const auto context = places.context();
    enum class Expect { Runs, AsksWhileTainted, AsksToWrite };
    struct Row {
        const char* command;
        Expect expect;
    };
    const Row rows[] = {
        {"pellora visibility save --kind site_audit --audit .pellora/agents/a9/conversation.json", Expect::AsksWhileTainted},
        {"pellora visibility save --audit work/a.json --findings=.pellora/panel.json", Expect::AsksWhileTainted},
        {"pellora visibility save --kind ai_answers --answers ./.pellora//x.json", Expect::AsksWhileTainted},
        {"pellora visibility ask --questions .pellora/agents/a9/q.json --out work/answers", Expect::AsksWhileTainted},
        {"pellora visibility propose .pellora/agents/a9", Expect::AsksWhileTainted},
        {"pellora visibility ask --questions work/q.json --out .pellora/agents/a9", Expect::AsksToWrite},
        {"pellora visibility questions get --out=.pellora/q.json", Expect::AsksToWrite},
        // The agent's own output folder is its to read, not to write.
        {"pellora visibility save --audit .pellora/agents/a1b2c3/out/a.json", Expect::Runs},
        {"pellora visibility questions get --out .pellora/agents/a1b2c3/out/q.json", Expect::AsksToWrite},
        {"pellora visibility save --kind site_audit --audit work/a.json", Expect::Runs},
        {"pellora visibility ask --questions work/q.json --out work/answers", Expect::Runs},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        Evaluation clean = decide(context, false, row.command);
        Evaluation tainted = decide(context, true, row.command);
        switch (row.expect) {
            case Expect::Runs:
                EXPECT_EQ(clean.kind, Evaluation::Kind::Allow);
                EXPECT_EQ(tainted.kind, Evaluation::Kind::Allow) << tainted.approval.dump();
                break;
            case Expect::AsksWhileTainted:
                EXPECT_EQ(clean.kind, Evaluation::Kind::Allow) << clean.approval.dump();
                ASSERT_EQ(tainted.kind, Evaluation::Kind::Ask);
                EXPECT_EQ(tainted.approval["detail"], reads_records);
                EXPECT_EQ(tainted.approval["suggestedRule"], nullptr);
                break;
            case Expect::AsksToWrite:
                for (const auto* evaluation : {&clean, &tainted}) {
                    ASSERT_EQ(evaluation->kind, Evaluation::Kind::Ask);
                    EXPECT_EQ(evaluation->approval["detail"], writes_records);
                    EXPECT_EQ(evaluation->approval["suggestedRule"], nullptr);
                }
                break;
        }
    }
}

// The in-session command's web reads mark the conversation in whatever form
// they reach bash, once they run: by a card the person answers, in "skip"
// mode, or as the allowlist knows them.
TEST(InSessionPaths, WebReadsMarkTheConversationInEveryForm) {
    pellora::testing::PolicyPlaces places;
    const auto context = places.context();
    const std::pair<const char*, bool> rows[] = {
        {"pellora visibility check --url https://x", true},
        {"pellora --json visibility check --url https://x", true},
        {"pellora visibility --json check --url https://x", true},
        {"time pellora visibility check --url https://x", true},
        {"/opt/pellora/bin/pellora visibility ask --questions q.json --out work/a", true},
        {"bash -c 'pellora visibility check --url https://x'", true},
        {"echo $(pellora visibility check --url https://x)", true},
        {"ls; env pellora visibility ask --questions q.json --out work/a", true},
        {"pellora --project p1 visibility --json ask --questions q.json --out work/a", true},
        {"sh -c 'cd work && pellora visibility check --url https://x'", true},
        {"find . -name '*.url' -exec pellora visibility check --url {} \\;", true},
        // Other sub-commands, whatever their files are called.
        {"pellora visibility save --kind site_audit --audit work/check/audit.json", false},
        {"pellora visibility snapshots list --kind ai_answers", false},
        {"pellora --json session", false},
        {"pellora session visibility check", false},
        // Words that only mention the web reads run none.
        {"grep -rn \"pellora visibility check\" docs", false},
        {"echo pellora visibility ask", false},
        {"sh -c 'echo pellora visibility check'", false},
        {"find . -name pellora -name visibility -name check", false},
    };
    for (const auto& [command, marks] : rows) {
        SCOPED_TRACE(command);
        for (const char* mode : {"allowlist", "skip"})
            EXPECT_EQ(decide(context, false, command, mode).taint.has_value(), marks) << mode;
    }
}

// A line the allowlist lets through beside the in-session command runs
// unconfined, as that command must, but its filters stay within the limits
// of memory and processor time.
TEST(InSessionPaths, FiltersBesideTheInSessionCommandRunWithinLimits) {
    pellora::testing::PolicyPlaces places;
    const auto context = places.context();
    struct Row {
        const char* command;
        bool confined, limited;
    };
    const Row rows[] = {
        {"pellora session --json | jq -n '[range(1e10)]'", false, true},
        {"pellora session --json | grep -c views", false, true},
        {"pellora session --json", false, false},
        {"jq -n '[range(1e10)]'", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        for (bool tainted : {false, true}) {
            Evaluation allowed = decide(context, tainted, row.command);
            ASSERT_EQ(allowed.kind, Evaluation::Kind::Allow) << allowed.approval.dump();
            EXPECT_EQ(allowed.confine, row.confined);
            EXPECT_EQ(allowed.limit, row.limited);
            if (row.confined || row.limited) {
                EXPECT_EQ(allowed.segments, row.limited ? 2u : 1u);
            }
        }
    }
    PolicyVerdict verdict = PolicyVerdict::allow();
    verdict.limits = true;
    verdict.segments = 2;
    EXPECT_EQ(policy_decision_json(verdict), (json{{"decision", "allow"}, {"limits", true}, {"segments", 2}}));
}

}  // namespace
