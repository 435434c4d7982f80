/*
 * Follows a skill draft in a session's work folder from an agent's proposal to the person's review
 * and then to an install or a decline. The proposal is kept as a panel view in the session's
 * metadata, and the commands find it by that view's id. A review answers with a digest of the
 * draft, which the install has to hand back, so a draft edited in between is noticed. A proposal
 * already installed or declined is turned down as changed. Tests therefore propose first, review
 * next and decide last, and check the stored record, the files and what the agent is told.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/panel/skill_propose.hpp"
#include "sessions/session_meta.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "skills/proposal_commands.hpp"
#include "skills/skill_proposal.hpp"
#include "terminals/terminals_fixture.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using namespace pellora;
using namespace std::chrono_literals;
using pellora::testing::read_file;
using pellora::testing::wait_until;
using pellora::testing::write_file;

namespace {

// Gives each test its own world and one valid draft named my-skill.
class Proposals : public ::testing::Test {
protected:
    // The variables are set before a test can start an agent, because a child process gets its
    // environment when it starts.
    void SetUp() override {
        ::setenv("FAKE_AGENT_LOG", (world.dir.path() / "log").c_str(), 1);
        ::setenv("FAKE_AGENT_MODE", "raw", 1);
        ::setenv("FAKE_AGENT_PASTE", "1", 1);
        draft("my-skill", "Writes launch posts.");
    }
    // Runs while world still exists. It only raises each agent's stop flag and doesn't wait for
    // the agent to end.
    void TearDown() override {
        std::lock_guard lock(world.session->live_agents_lock);
        for (auto& [id, agent] : world.session->live_agents) agent->stop.store(true);
    }

    fs::path work() const { return world.session->folder / "work" / "skills"; }
    void draft(const std::string& name, const std::string& description) {
        write_file(work() / name / "SKILL.md", "---\ndescription: " + description + "\n---\nSteps.\n");
    }
    // Adds a record and starts no process, which is enough for proposing. Tests that look at what
    // the agent receives use start_terminal_agent instead.
    void add_agent(const std::string& id, const std::string& kind) {
        std::lock_guard lock(world.session->meta_lock);
        world.session->meta.agents.push_back({.id = id, .kind = kind, .name = "Agent " + id});
    }
    // Goes through the real start command and returns the new agent's id, or an empty string if
    // the start failed, so callers check for that first.
    std::string start_terminal_agent() {
        json req{{"kind", "codex"}};
        auto answer = sessions::agent_start_body(*world.rt, world.session->id, *sessions::decode_start_agent(req));
        EXPECT_TRUE(answer) << answer.error().message;
        return answer ? (*answer)["id"].get<std::string>() : std::string();
    }
    sessions::ToolResult propose(const json& args, const std::string& agent = "a1") {
        return sessions::propose_skill(world.session, agent, args);
    }
    // Returns the first skill view, or an empty id when there is none, so it is meant for sessions
    // with a single proposal. It takes meta_lock itself; don't call it with the lock held.
    std::string view_id() {
        std::lock_guard lock(world.session->meta_lock);
        for (const auto& view : world.session->meta.views)
            if (view.kind == "skill") return view.id;
        return {};
    }
    // Reviews as user u1. A failed command is reported here and comes back as JSON null.
    json review(const std::string& scope = "project") {
        auto answer = skills::skill_proposal_review_body(*world.rt, "u1", world.session->id, view_id(), scope);
        EXPECT_TRUE(answer) << answer.error().message;
        return answer ? *answer : json();
    }

    pellora::testing::TerminalWorld world;
};

}  // namespace

// The cases run in one session, one after the other, and the four accepted ones must all end in
// the same view.
TEST_F(Proposals, FolderFormsAllMeanADraftDirectlyInWorkSkills) {
    add_agent("a1", "claude");
    // This draft folder lies one level too deep. Only the last part of its path is used as the
    // name, so work/skills/other is looked for and not found.
    fs::create_directories(work() / "deep" / "other");
    struct Case {
        const char* what;
        json args;
        int status;
        const char* message;  // nullptr: not checked
    };
    // A 400 means the argument can't name a draft folder, a 404 that the name is fine but nothing
    // is there. No draft is called ghost, so the 200 for both arguments shows that folder was
    // used.
    const Case cases[] = {
        {"bare name", {{"name", "my-skill"}}, 200, nullptr},
        {"relative with a trailing slash", {{"folder", "work/skills/my-skill/"}}, 200, nullptr},
        {"absolute", {{"folder", (work() / "my-skill").string()}}, 200, nullptr},
        {"folder wins over name", {{"folder", "my-skill"}, {"name", "ghost"}}, 200, nullptr},
        {"nothing", json::object(), 400, "Name the skill’s folder: work/skills/<name>."},
        {"a dot-dot part", {{"folder", "work/skills/../skills/my-skill"}}, 400, nullptr},
        {"upper case", {{"folder", "work/skills/My-Skill"}}, 400, nullptr},
        {"outside the session", {{"folder", "/tmp"}}, 400,
         "Propose a folder in this session’s work/skills/, one per skill, named like the skill (lower-case letters, "
         "digits and hyphens): not /tmp."},
        {"missing parent", {{"folder", "work/none/my-skill"}}, 400,
         "work/none/my-skill: no such folder. Write the skill in work/skills/<name>/ first."},
        {"deeper path names the folder in work/skills", {{"folder", "work/skills/deep/other"}}, 404,
         "work/skills/other/ doesn’t exist. Write the skill there first."},
        {"no draft", {{"name", "ghost"}}, 404, "work/skills/ghost/ doesn’t exist. Write the skill there first."},
    };
    for (const auto& c : cases) {
        auto result = propose(c.args);
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.body.dump();
        if (c.message) {
            EXPECT_EQ(result.body["error"]["message"], c.message) << c.what;
        }
    }
    std::vector<sessions::ViewMeta> views = sessions::copy_session_meta(*world.session).views;
    ASSERT_EQ(views.size(), 1u) << "every proposal of the skill is the same view";
    EXPECT_EQ(views[0].name, "skill-my-skill");
    EXPECT_EQ((*views[0].skill)["state"], "proposed");
    EXPECT_EQ((*views[0].skill)["cli"], true);
    EXPECT_EQ((*views[0].skill)["agentName"], "Agent a1");
    // The first accepted case creates the view and the later ones update it, so both reasons must
    // appear in that order.
    auto panels = world.events_named("session://panel");
    ASSERT_GE(panels.size(), 2u);
    EXPECT_EQ(panels.front()["reason"], "created");
    EXPECT_EQ(panels.back()["reason"], "updated");

    auto ok = propose({{"name", "my-skill"}});
    EXPECT_EQ(ok.body["data"]["message"],
              "Proposed “my-skill” in the pellora panel. The person reviews it and installs it, for this project or for "
              "all their projects; you can’t install it yourself. Tell them it’s there for review. Once installed they "
              "can run it with /my-skill.");
}

// Breaks the rules with a link first and then a pipe as well, and ends with a name that is already
// taken.
TEST_F(Proposals, ADraftBreakingTheRulesIsRecordedAsRefused) {
    add_agent("a1", "claude");
    fs::create_symlink("/etc/hostname", work() / "my-skill" / "host");
    auto one = propose({{"name", "my-skill"}});
    // Although the call fails, the proposal is still recorded, as the refused state read below
    // shows.
    ASSERT_EQ(one.status, 422);
    EXPECT_EQ(one.body["error"]["code"], "skill_refused");
    EXPECT_NE(one.body["error"]["message"].get<std::string>().find(": 1 file breaks the install rules"), std::string::npos);
    EXPECT_EQ(one.body["error"]["details"]["refusals"][0]["kind"], "link");
    EXPECT_EQ(one.body["error"]["details"]["issues"][0], "host: A link, to /etc/hostname. Install copies regular files only.");
    auto record = *sessions::copy_session_meta(*world.session).views.at(0).skill;
    EXPECT_EQ(record["state"], "refused");
    EXPECT_FALSE(record.contains("description"));

    ::mkfifo((work() / "my-skill" / "pipe").c_str(), 0644);
    // The link is still there, so the pipe makes two. This also covers the plural wording.
    auto two = propose({{"name", "my-skill"}});
    EXPECT_NE(two.body["error"]["message"].get<std::string>().find(": 2 files break"), std::string::npos);

    auto review_answer = review();
    EXPECT_EQ(review_answer["refusals"].size(), 2u) << "the review reads the draft again";
    // An install needs a digest, so leaving it out keeps a refused draft from being installed.
    EXPECT_FALSE(review_answer.contains("digest"));

    // A page view that happens to hold the name is left alone.
    {
        // The lock is released at the end of this block, before propose works with the same
        // metadata.
        std::lock_guard lock(world.session->meta_lock);
        world.session->meta.views.push_back({.id = "vpage0001", .name = "skill-other", .title = "Page", .kind = "page"});
    }
    // A view's name is skill- followed by the skill's name, so this draft needs exactly the name
    // the page holds.
    draft("other", "Other.");
    auto clash = propose({{"name", "other"}});
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(clash.body["error"]["message"], "“skill-other” is already a panel view that isn’t a skill.");
}

// Goes through two reviews: the first digest goes stale through an edit, the second one installs.
TEST_F(Proposals, TheReviewedDraftIsWhatInstallsAndTheTerminalAgentIsTold) {
    const std::string agent = start_terminal_agent();
    ASSERT_FALSE(agent.empty());
    write_file(work() / "my-skill" / "run.sh", "echo hi\n");
    // Sets the execute bit on purpose, to see that the installed copy loses it.
    fs::permissions(work() / "my-skill" / "run.sh", fs::perms::owner_all);
    ASSERT_EQ(propose({{"name", "my-skill"}}, agent).status, 200);

    json first = review();
    EXPECT_EQ(first["change"], "new");
    EXPECT_EQ(first["replaces"], nullptr);
    EXPECT_EQ(first["state"], "proposed");
    // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
    EXPECT_EQ(first["digest"].get<std::string>().size(), 64u);
    EXPECT_EQ(review(), first) << "a review writes nothing and answers alike";

    // Edited after the review: nothing installs.
    write_file(work() / "my-skill" / "SKILL.md", "---\ndescription: Now different.\n---\n");
    // The digest belongs to the text before the edit, so it no longer matches the draft on disk.
    auto stale = skills::skill_proposal_install_body(*world.rt, "u1", world.session->id, view_id(), "project",
                                                     first["digest"].get<std::string>());
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "changed");
    EXPECT_EQ(stale.error().message, "The skill changed after you opened the review. Nothing was installed; review it again.");
    fs::path target = world.data / "projects" / "p1" / "skills" / "my-skill";
    EXPECT_FALSE(fs::exists(target));

    // Reading again picks up the edited draft and gives the digest that the install will accept.
    json second = review();
    ::umask(022);
    auto installed = skills::skill_proposal_install_body(*world.rt, "u1", world.session->id, view_id(), "project",
                                                         second["digest"].get<std::string>());
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ((*installed)["dir"], target.string());
    EXPECT_EQ((*installed)["scope"], "project");
    struct stat info {};
    ASSERT_EQ(::stat((target / "run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "no execute bit survives the install";
    EXPECT_TRUE(fs::exists(world.session->folder / ".claude" / "skills" / "my-skill" / "SKILL.md"))
        << "the open session has it at once";

    json after = review();
    EXPECT_EQ(after["state"], "installed");
    EXPECT_EQ(after["installedScope"], "project");
    EXPECT_EQ(after["change"], "same");
    // The digest is current this time, so the refusal comes from the proposal's state, which is
    // already installed. The message speaks of the proposal and not of the skill for that reason.
    auto twice = skills::skill_proposal_install_body(*world.rt, "u1", world.session->id, view_id(), "project",
                                                     after["digest"].get<std::string>());
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message,
              "The proposal changed after you opened the review. Nothing was installed; review it again.");

    // The agent is a separate process that logs its input in its own time, so the text is polled
    // for up to 20 seconds.
    EXPECT_TRUE(wait_until(
        [&] {
            return read_file(world.dir.path() / "log" / "input")
                       .find("[pellora] The person installed the skill “my-skill” you proposed, for this project.") !=
                   std::string::npos;
        },
        20s))
        << read_file(world.dir.path() / "log" / "input");
}

// One draft is reviewed for both scopes while the project already has a skill of that name.
TEST_F(Proposals, PersonalReviewSeesTheProjectSkillThatWouldHideIt) {
    add_agent("a1", "claude");
    write_file(world.data / "projects" / "p1" / "skills" / "my-skill" / "SKILL.md", "---\ndescription: Mine.\n---\n");
    ASSERT_EQ(propose({{"name", "my-skill"}}).status, 200);
    json personal = review("personal");
    // A project skill hides a personal one of the same name. It wouldn't be overwritten by a
    // personal install, so replaces stays null.
    EXPECT_EQ(personal["shadowedBy"], "project");
    EXPECT_EQ(personal["replaces"], nullptr);
    json project = review("project");
    EXPECT_EQ(project["shadowedBy"], nullptr);
    EXPECT_EQ(project["replaces"], "project");
    EXPECT_EQ(project["change"], "changed");
    EXPECT_EQ(project["oldSkillMd"], "---\ndescription: Mine.\n---\n");
    EXPECT_EQ(skills::skill_proposal_review_body(*world.rt, "u1", world.session->id, view_id(), "team").error().message,
              "Choose this project or all your projects.");
    // The session and the view both exist; only the user differs.
    EXPECT_EQ(skills::skill_proposal_review_body(*world.rt, "u2", world.session->id, view_id(), "project").error().code,
              "not_found");
}

TEST_F(Proposals, DecliningInAClosedSessionUpdatesItsRecordOnly) {
    add_agent("a1", "claude");
    ASSERT_EQ(propose({{"name", "my-skill"}}).status, 200);
    // Taken while the proposal is fresh, since every decline below needs a view id.
    const std::string id = view_id();
    {
        std::lock_guard lock(world.rt->open_sessions_lock);
        // Makes the runtime treat the session as closed. The fixture still holds the session
        // object, so its folder and id stay usable.
        world.rt->open_sessions.clear();
    }
    const auto events_before = world.events->events().size();
    auto declined = skills::skill_proposal_decline_body(*world.rt, "u1", world.session->id, id);
    ASSERT_TRUE(declined) << declined.error().message;
    // Read from disk, because the object in memory is no longer what the command works on.
    auto stored = sessions::read_session_meta(world.session->folder);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored->views.at(0).skill)["state"], "declined");
    EXPECT_EQ((*stored->views.at(0).skill)["declinedAt"], (*declined)["declinedAt"]);
    EXPECT_EQ(world.events->events().size(), events_before) << "a closed session is told nothing";

    // The first decline changed the state, so a second one is refused like any decision on an
    // outdated proposal.
    auto again = skills::skill_proposal_decline_body(*world.rt, "u1", world.session->id, id);
    EXPECT_EQ(again.error().message,
              "The proposal changed after you opened the review. Nothing was declined; review it again.");
    EXPECT_EQ(skills::skill_proposal_decline_body(*world.rt, "u1", world.session->id, "vnone").error().message,
              "This proposal is no longer in the session.");
}

// Without lengths both sets would feed the same bytes, "ab" + "c" and "a" + "bc" each giving
// "abc". With them, the path lengths 2 and 1 already differ.
TEST(ProposalDigest, FeedsLengthsSoPathsAndContentsCantTradeBytes) {
    skills::SkillFiles a{{"ab", "c"}}, b{{"a", "bc"}};
    EXPECT_NE(skills::proposal_digest(a), skills::proposal_digest(b));
    // SHA-256 of u64le(8) "SKILL.md" u64le(2) "hi", computed by another tool.
    EXPECT_EQ(skills::proposal_digest({{"SKILL.md", "hi"}}),
              "a2b192fab647cac99de4282d30d1f2601d0d4dc8ad6aa28d53f67963e7459cb9");
    EXPECT_EQ(skills::proposal_digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
