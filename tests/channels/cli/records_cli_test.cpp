// The project records an agent manages from the command line, against the
// development backend: projects created, read and changed from the version
// read; files added to Assets once however often the command runs, and
// renamed; accounts linked to a project and taken out.
#include <fstream>

#include "agent_cli_fixture.hpp"

using nlohmann::json;

namespace {

using pellora::testing::AgentCli;

// The first eight bytes are the PNG signature, and that is enough for `assets add` to take the
// file as a picture. The rest is plain text, so a check that decoded the image would break the
// tests that upload it.
const std::string png_bytes = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels of a tea cup";

// The project's version runs through the whole test: 1 when created, 2 after the first update.
// That makes the second update, sent from version 1, stale, and the refused rows further down give
// 2 so that the version isn't what stops them.
TEST_F(AgentCli, AProjectIsCreatedReadAndChangedFromTheVersionRead) {
    auto made = run({"projects", "create", "--name", "  Lotus Tea ", "--voice", "Warm"});
    ASSERT_TRUE(made) << made.error();
    const std::string id = made->data["id"];
    // The spaces around the name given are gone from the stored one, and the texts checked below
    // count on that.
    EXPECT_EQ(made->data["name"], "Lotus Tea");
    EXPECT_EQ(made->text, "Created “Lotus Tea” (project " + id + ").");

    auto read = run({"projects", "get", "--project", id});
    ASSERT_TRUE(read) << read.error();
    // The text has a line for each field even when it was never given, so only the voice set at
    // creation shows a value. Version 1 here is what the update below passes back.
    EXPECT_EQ(read->text, "“Lotus Tea” (project " + id +
                              ", version 1)\nBrand description: Not set\nAudience: Not set\nBrand voice: Warm\nWebsite: Not set");
    // In a session the project is its own unless another is named.
    auto own = run({"projects", "get"});
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(own->data["id"], m_project);

    auto changed = run({"projects", "update", "--project", id, "--version", "1", "--audience", "Tea lovers"});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->data["version"], 2);
    EXPECT_EQ(changed->data["audience"], "Tea lovers");
    EXPECT_EQ(changed->data["voice"], "Warm") << "a field not given keeps its value";
    EXPECT_EQ(changed->text, "Saved “Lotus Tea” (project " + id + ", version 2).");

    // A change from a version read before another change is refused whole.
    auto stale = run({"projects", "update", "--project", id, "--version", "1", "--name", "Lotus"});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error()["code"], "version_conflict");
    EXPECT_EQ(stale.error()["status"], 409);
    // The refusal carries the project as it stands now, so an agent can see which version it lost
    // to.
    EXPECT_EQ(stale.error()["details"]["latest"]["version"], 2);
    EXPECT_EQ(stale.error()["message"], "Project " + id + " changed since version 1 (it is at version 2 now). Nothing was saved: read it "
                                        "again with pellora projects get --project " + id + " and make the change from that version.");
    // Read from the backend directly, so the check doesn't rest on what the refused command
    // reported.
    EXPECT_EQ(call("GET", "/projects/" + id, json(), m_bearer).second["name"], "Lotus Tea");

    // Counted after the updates above, so that only a request made by the rows below could change
    // it.
    const int puts = backend_calls("/projects/" + id, "PUT");
    struct Refused {
        std::vector<std::string> args;
        std::string message;
    };
    // Each row has one thing wrong: no field to change, a version that is a word, a negative
    // version, no version, no name. A version that can't be used gets different words from one
    // that is left out.
    const Refused refused[] = {
        {{"projects", "update", "--project", id, "--version", "2"},
         "Give what to change: --name, --description, --audience, --voice or --website."},
        {{"projects", "update", "--project", id, "--version", "two", "--name", "x"}, "Give --version as the version pellora projects get shows."},
        {{"projects", "update", "--project", id, "--version", "-1", "--name", "x"}, "Give --version as the version pellora projects get shows."},
        {{"projects", "update", "--project", id, "--name", "x"}, "Give --version."},
        {{"projects", "create", "--voice", "Dry"}, "Give --name."},
    };
    for (const auto& c : refused) {
        auto result = run(c.args);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error()["message"], c.message);
    }
    // This counts PUTs on this one project, so it speaks for the update rows. The create row would
    // have gone out as a POST to another path.
    EXPECT_EQ(backend_calls("/projects/" + id, "PUT"), puts) << "nothing was sent";
    // Unlike a name left out, a name of spaces gets past the command line's own check, and the
    // refusal comes with the backend's status.
    auto unnamed = run({"projects", "create", "--name", "   "});
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error()["status"], 400) << "the backend names the field at fault";
}

// The asset id given by the caller is what makes a repeated command safe to run: the same id with
// the same file finds the earlier asset, and the same id with another file is refused.
TEST_F(AgentCli, AFileIsAddedToAssetsOnceHoweverOftenTheCommandRuns) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a command reads it. Binary mode keeps the line endings inside the signature as they
    // are.
    std::ofstream(m_session.path() / "cup.png", std::ios::binary) << png_bytes;
    const std::vector<std::string> add{"assets", "add", "cup.png", "--name", " Tea cup ", "--asset-id", "asset-1"};
    auto added = run(add);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->data["name"], "Tea cup");
    EXPECT_EQ(added->data["state"], "accessible");
    // The arguments name neither project nor session; both come from the surroundings the command
    // runs in.
    EXPECT_EQ(added->data["projectId"], m_project);
    EXPECT_EQ(added->data["sessionId"], "session-7");
    EXPECT_EQ(added->text, "Added “Tea cup” to Assets (asset asset-1, uploaded).");
    auto again = run(add);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->data["id"], "asset-1");
    EXPECT_EQ(backend_calls("/media/asset-1/file", "PUT"), 1) << "an uploaded file isn't sent again";

    // The registration was stored but its answer lost: the next step reads it back and uploads.
    ASSERT_EQ(call("POST", "/__control/lose-answer", {{"method", "POST"}, {"path", "/projects/" + m_project + "/assets"}}).first, 200);
    // asset-2 is a new id, so this run has to register it and meets the lost answer set up just
    // before. It still succeeds within the one command, without the caller running it again.
    auto lost = run({"assets", "add", "cup.png", "--name", "Cup again", "--asset-id", "asset-2"});
    ASSERT_TRUE(lost) << lost.error();
    EXPECT_EQ(lost->data["state"], "accessible");

    // Another file under an id already taken is refused as the backend refused it.
    std::ofstream(m_session.path() / "pot.png", std::ios::binary) << png_bytes << " and a pot";
    // The file has the same signature and opening bytes as cup.png but is longer, and the name
    // differs too, so this can't pass for a repeat of the first command.
    auto other = run({"assets", "add", "pot.png", "--name", "Pot", "--asset-id", "asset-1"});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error()["code"], "asset_exists");

    // Taken after the refusal above, which came from the backend, so that its request isn't
    // counted against the checks that follow.
    const int registrations = backend_calls("/projects/" + m_project + "/assets", "POST");
    // One character over the limit of 120. The name of three spaces tests the other end, since it
    // counts as empty.
    const std::string long_name(121, 'n');
    for (const auto& name : {std::string("   "), long_name}) {
        auto refused = run({"assets", "add", "pot.png", "--name", name, "--asset-id", "asset-3"});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error()["message"], "Use an asset name of 1–120 characters.");
    }
    // There is no picture or video signature here, so the file is refused by its content before an
    // asset is registered for it.
    std::ofstream(m_session.path() / "notes.txt") << "plain words";
    auto text = run({"assets", "add", "notes.txt", "--name", "Notes", "--asset-id", "asset-4"});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error()["message"],
              "notes.txt: Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.");
    EXPECT_EQ(backend_calls("/projects/" + m_project + "/assets", "POST"), registrations) << "nothing was sent";
}

// A rename moves the asset from version 1 to 2, so repeating it from version 1 is a conflict, as
// it is for projects.
TEST_F(AgentCli, AnAssetIsRenamedFromTheVersionListed) {
    std::ofstream(m_session.path() / "cup.png", std::ios::binary) << png_bytes;
    ASSERT_TRUE(run({"assets", "add", "cup.png", "--name", "Tea cup", "--asset-id", "asset-1"}));
    auto listed = run({"assets", "list"});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->data.size(), 1u);
    EXPECT_EQ(listed->text, "asset-1  Tea cup  (uploaded, version 1)");

    auto renamed = run({"assets", "rename", "asset-1", "--name", "Blue cup", "--version", "1"});
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->data["name"], "Blue cup");
    EXPECT_EQ(renamed->text, "Renamed asset asset-1 to “Blue cup”.");
    auto stale = run({"assets", "rename", "asset-1", "--name", "Red cup", "--version", "1"});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error()["code"], "version_conflict");
    // The conflict brings the asset as the first rename left it.
    EXPECT_EQ(stale.error()["details"]["latest"]["name"], "Blue cup");
    // The search ignores case: “blue” finds “Blue cup”. Version 2 also shows that the refused
    // rename didn't count as a change.
    auto found = run({"assets", "list", "--search", "blue"});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->text, "asset-1  Blue cup  (uploaded, version 2)");
    // Finding nothing is a success with its own text, not an error.
    auto none = run({"assets", "list", "--search", "green"});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->text, "No assets.");
}

TEST_F(AgentCli, AnAccountIsLinkedToAProjectAndTakenOut) {
    const std::string page = account("facebook");
    auto made = run({"projects", "create", "--name", "Lotus Tea"});
    ASSERT_TRUE(made) << made.error();
    const std::string other = made->data["id"];
    // Asks the backend which accounts the project has, so that each link and unlink is checked by
    // its effect and not only by the command's answer.
    auto linked_to = [&](const std::string& project) {
        json listed = call("GET", "/social/destinations?projectId=" + project, json(), m_bearer).second["items"];
        return std::ranges::any_of(listed, [&](const json& item) { return item["destination"]["id"] == page; });
    };
    // Checked before linking, so that finding the account there afterwards can only be the
    // command's doing.
    ASSERT_FALSE(linked_to(other));

    auto linked = run({"channels", "link", page, "--project", other});
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_EQ(linked->data["active"], true);
    EXPECT_EQ(linked->text, "Posts from “Lotus Tea” can go to Acme facebook (facebook, account " + page + ").");
    EXPECT_TRUE(linked_to(other));

    // Without --project it is this session's own.
    auto taken_out = run({"channels", "unlink", page});
    ASSERT_TRUE(taken_out) << taken_out.error();
    EXPECT_EQ(taken_out->data["active"], false);
    EXPECT_EQ(taken_out->text, "Posts from “Acme” no longer go to Acme facebook (facebook, account " + page + ").");
    EXPECT_FALSE(linked_to(m_project));
    // A link belongs to one project: taking the account out of the session's project leaves the
    // other's in place.
    EXPECT_TRUE(linked_to(other));

    // An archived project can lose an account but not gain one.
    ASSERT_EQ(call("POST", "/projects/" + other + "/archive", {{"version", 1}}, m_bearer).first, 200);
    // The account has to be out before the link is tried, or the last check couldn't tell a
    // refused link from the old one.
    ASSERT_TRUE(run({"channels", "unlink", page, "--project", other}));
    auto refused = run({"channels", "link", page, "--project", other});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["code"], "project_archived");
    EXPECT_FALSE(linked_to(other));

    // With no --project this goes to the session's own project, which isn't archived, so the 404
    // is about the account.
    auto unknown = run({"channels", "link", "no-such-account"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error()["status"], 404);
}

// In a session the content commands work on its own project unless
// another is named, as every other command does.
TEST_F(AgentCli, ContentIsMadeListedAndLabelledInTheSessionsOwnProject) {
    auto made = run({"content", "create", "--title", "Oolong week", "--label", "tea"});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->data["projectId"], m_project);
    auto listed = run({"content", "list"});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->text, made->data["id"].get<std::string>() + "  Oolong week");
    auto labels = run({"content", "labels"});
    ASSERT_TRUE(labels) << labels.error();
    // The number after a label is how many pieces of content carry it; one was made above.
    EXPECT_EQ(labels->text, "tea (1)");

    // The session's project is known from this variable alone. Without it the three commands
    // refuse and don't pick a project themselves.
    m_around.env.erase("PELLORA_PROJECT_ID");
    for (const auto& args : std::vector<std::vector<std::string>>{{"content", "create", "--title", "Oolong"}, {"content", "list"}, {"content", "labels"}}) {
        auto refused = run(args);
        ASSERT_FALSE(refused) << args[1];
        EXPECT_EQ(refused.error()["message"], "Give --project with a project's id (pellora projects list shows them).");
    }
}

}  // namespace
