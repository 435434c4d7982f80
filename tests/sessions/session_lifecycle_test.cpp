/*
 * Takes sessions through creating, opening, listing, renaming, measuring, revealing and closing,
 * and compares the answers with what is on disk. Tests either create a session through the runtime
 * or write a session.json straight into the data folder and then open it, which plays a start
 * after an earlier run. Results are checked in the returned snapshot, in the record read back from
 * disk, and in the runtime's own state and events. Refusals are compared by code or message, often
 * together with a check that nothing was changed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/session_meta.hpp"
#include "sessions/session_runtime.hpp"

using namespace pellora::sessions;
using nlohmann::json;
using pellora::testing::read_file;
using pellora::testing::RecordingSink;
using pellora::testing::TempDir;
using pellora::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A name under .test, a top-level domain reserved for testing. Create and open take it as the API
// base, and its https scheme passes their check.
constexpr const char* api = "https://api.example.test";

// GoogleTest builds a new fixture object for every test, so data folder, sink and runtime start
// out empty each time.
class Sessions : public ::testing::Test {
protected:
    Sessions() {
        // The folder exists before the runtime is given its path. The last option, the starting
        // API base, is left out because create and open are handed one.
        fs::create_directories(builtin());
        rt = SessionRuntime::create({data.path(), sink, builtin(), std::nullopt});
    }
    // Lies beside the sessions folder, not in it, so a test can still check that no sessions
    // folder was made.
    fs::path builtin() const { return data.path() / "resources-skills"; }
    // Just the id varies, for the owner checks; the name Acme is looked for again in the written
    // AGENTS.md.
    ProjectInfo project(std::string id = "p1") const { return {id, "Acme", "We make anvils", "", "Dry", ""}; }

    // On failure the answer is a null json. Reading its id as a string then throws, which ends the
    // test at that point.
    json create(std::string name = "First", std::string user = "u1") {
        auto made = session_create_body(*rt, user, project(), name, api);
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
        return made ? *made : json();
    }

    // A stored session written straight to disk, as an earlier run left it.
    fs::path store(const SessionMeta& meta) {
        fs::path folder = data.path() / "sessions" / meta.id;
        // Makes just the record's folder; views, work and the guide files are left for the opening
        // to create. The runtime isn't told about the session and has to find it on disk.
        fs::create_directories(folder / ".pellora");
        EXPECT_TRUE(write_session_json(folder, meta));
        return folder;
    }

    // The created and last opened times are fixed at 1, so an opening shows as any larger value.
    // The activity time is left to the test because the list is ordered by it.
    SessionMeta stored(std::string id, std::string user, std::string project_id, SessionState state,
                       std::uint64_t active) const {
        SessionMeta m;
        m.id = std::move(id);
        m.owner_user_id = std::move(user);
        m.project_id = std::move(project_id);
        m.project_name = "Acme";
        // Reads m.id, as the parameter has been moved from by now.
        m.name = "Stored " + m.id;
        m.created_at = 1;
        m.last_opened_at = 1;
        m.last_active_at = active;
        m.state = state;
        return m;
    }

    // Declared before rt, so it is built first and destroyed last: the runtime never outlives its
    // data folder.
    TempDir data;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<SessionRuntime> rt;
};

}  // namespace

TEST_F(Sessions, CreateMakesTheFolderTheRecordAndOneEvent) {
    json snap = create("  Launch\nweek  ");
    std::string id = snap["id"];
    ASSERT_TRUE(is_session_id(id));
    fs::path folder = data.path() / "sessions" / id;
    for (const char* sub : {".pellora/scrollback", "views", "work"}) EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
    EXPECT_TRUE(fs::is_regular_file(folder / "AGENTS.md"));
    // Both guide files carry the same text.
    EXPECT_EQ(read_file(folder / "AGENTS.md"), read_file(folder / "CLAUDE.md"));

    std::string text = read_file(folder / ".pellora" / "session.json");
    auto meta = read_session_meta(folder);
    ASSERT_TRUE(meta);
    // Reading the record and rendering it again must give the same bytes, so a field lost on the
    // way in or out would show here.
    EXPECT_EQ(text, render_session_json(*meta));
    // Pins the order of the first fields and the two-space indent.
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"id\": \"" + id + "\",\n  \"ownerUserId\": \"u1\",\n"));
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(meta->name, "  Launch week  ") << "create cleans control characters but does not trim";
    EXPECT_EQ(meta->state, SessionState::Open);

    EXPECT_EQ(snap["resumable"], json::array());
    EXPECT_EQ(snap["agentAuth"], false);
    // The snapshot gives the resolved path, so the expected one is made canonical too, in case the
    // temporary folder is reached through a link.
    EXPECT_EQ(snap["dir"], fs::canonical(folder).string());
    auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "session://session");
    EXPECT_EQ(events[0].second, (json{{"sessionId", id}, {"reason", "created"}}));
    // A later get answers just what create answered, so a caller may use either.
    EXPECT_EQ(session_get_body(*rt, id), snap);
}

TEST_F(Sessions, CreateRefusesBadArgumentsBeforeTouchingDisk) {
    auto bad_url = session_create_body(*rt, "u1", project(), "n", "ftp://x");
    EXPECT_EQ(bad_url.error().message, "The API URL must be http(s).");
    auto no_user = session_create_body(*rt, "", project(), "n", api);
    EXPECT_EQ(no_user.error().message, "A signed-in user and a project are required.");
    // Has to stand before the create below, which does make the sessions folder.
    EXPECT_FALSE(fs::exists(data.path() / "sessions"));
    // A name that is too long is cut rather than refused: 130 characters become 120.
    EXPECT_EQ(create(std::string(130, 'x'))["name"], std::string(120, 'x'));
}

TEST_F(Sessions, OpenOfAnOpenSessionAnswersTheSameSnapshotAndChecksTheOwner) {
    json snap = create();
    std::string id = snap["id"];
    fs::path record = data.path() / "sessions" / id / ".pellora" / "session.json";
    std::string before = read_file(record);

    auto again = session_open_body(*rt, id, "u1", project(), api);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, snap);

    // User and project must both match. The pairs are a wrong user, a wrong project and an empty
    // project, which doesn't count as a wildcard.
    for (auto [user, proj] : {std::pair{"u2", "p1"}, std::pair{"u1", "p2"}, std::pair{"u1", ""}}) {
        auto refused = session_open_body(*rt, id, user, project(proj), api);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "not_found");
        EXPECT_EQ(refused.error().message, "This session belongs to another account or project.");
    }
    EXPECT_TRUE(session_get_body(*rt, id)) << "the owner's session stays open";

    // Project details are taken from the latest open and kept in memory: the new name shows in the
    // open session, while session.json keeps its bytes.
    ProjectInfo edited = project();
    edited.name = "Acme Renamed";
    ASSERT_TRUE(session_open_body(*rt, id, "u1", edited, api));
    EXPECT_EQ(session_project(**lookup_open_session(*rt, id)).name, "Acme Renamed");
    EXPECT_EQ(read_file(record), before) << "a second open writes nothing";

    // The same id with a capital S: get looks for the exact text among the open sessions and
    // answers not_open, without a separate complaint about the form of the id.
    EXPECT_EQ(session_get_body(*rt, "S" + id.substr(1)).error().code, "not_open");
}

TEST_F(Sessions, OpenSettlesAgentsAndImageJobsLeftRunning) {
    // A record still marked Open although no runtime has it open, as when the app ended without
    // closing its sessions.
    SessionMeta m = stored("s00000000000a", "u1", "p1", SessionState::Open, 5);
    // With no last_exit this agent counts as still running. The copy a2 gets an exit, and a3 is of
    // the built-in kind, so the three take different paths on opening.
    AgentMeta live{.id = "a1", .kind = "claude", .name = "Claude", .created_at = 1, .started_at = 2};
    AgentMeta ended = live;
    ended.id = "a2";
    ended.last_exit = ExitInfo{0, true, false, 3};
    AgentMeta builtin{.id = "a3", .kind = "pellora", .name = "Agent", .created_at = 1, .started_at = 2};
    m.agents = {live, ended, builtin};
    ViewMeta images{.id = "v1", .name = "img", .title = "Images", .kind = "images", .agent_id = "a1"};
    images.job = ImageJob{.prompt = "p", .state = "running", .items = {{"done", "work/images/1.png"}, {"working"}, {"waiting"}}};
    images.job->call_id = "call-1";
    // Copied with its unfinished items and then marked done, so the job's own state, not that of
    // its items, decides whether it is settled.
    ViewMeta finished = images;
    finished.id = "v2";
    finished.job->state = "done";
    m.views = {images, finished};
    fs::path folder = store(m);

    auto snap = session_open_body(*rt, m.id, "u1", project(), api);
    ASSERT_TRUE(snap) << snap.error().message;
    // a2 had ended and a3 is built in, so a1 alone is offered.
    EXPECT_EQ((*snap)["resumable"], json::array({"a1"}));
    auto session = *lookup_open_session(*rt, m.id);
    // The built-in agent is noted here instead; the mark 2 is its started_at.
    EXPECT_EQ(session->builtin_run_marks.at("a3"), 2);

    auto after = read_session_meta(folder);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, SessionState::Open);
    EXPECT_GT(after->last_opened_at, 1u);
    // The marks are cleared on disk, so what can be resumed is known from the open session and not
    // from the record.
    for (const auto& agent : after->agents) EXPECT_FALSE(agent.was_running);
    const ImageJob& job = *after->views[0].job;
    EXPECT_EQ(job.state, "interrupted");
    // An interrupted job gets an end time and is flagged for a notice. Its finished item stays
    // done; the working and the waiting one become interrupted.
    EXPECT_TRUE(job.ended_at);
    EXPECT_TRUE(job.notify);
    EXPECT_EQ(job.items[0].state, "done");
    EXPECT_EQ(job.items[1].state, "interrupted");
    EXPECT_EQ(job.items[2].state, "interrupted");
    EXPECT_EQ(after->views[1].job->state, "done");
    // The snapshot shows the settled state, not the one that was loaded.
    EXPECT_EQ((*snap)["views"][0]["job"]["state"], "interrupted");
}

// In a session that was ended in order, the was_running mark decides. The agent has a last_exit,
// which would rule it out in a session left Open, and is offered all the same.
TEST_F(Sessions, ClosedOrQuitSessionsOfferAgentsMarkedRunning) {
    for (auto state : {SessionState::Closed, SessionState::Quit}) {
        // Both rounds share one data folder and runtime, so they need different ids.
        SessionMeta m = stored(state == SessionState::Closed ? "s00000000000b" : "s00000000000c", "u1", "p1", state, 1);
        AgentMeta agent{.id = "a1", .kind = "codex", .name = "Codex", .created_at = 1, .started_at = 2};
        agent.last_exit = ExitInfo{std::nullopt, false, true, 3};
        agent.was_running = true;
        m.agents = {agent};
        fs::path folder = store(m);
        auto snap = session_open_body(*rt, m.id, "u1", project(), api);
        ASSERT_TRUE(snap);
        EXPECT_EQ((*snap)["resumable"], json::array({"a1"}));
        // Opening uses the mark up: it is off on disk while the open session still makes the
        // offer, until that is dismissed.
        EXPECT_FALSE(read_session_meta(folder)->agents[0].was_running);
        ASSERT_TRUE(session_dismiss_resume_body(*rt, m.id));
        EXPECT_EQ((*session_get_body(*rt, m.id))["resumable"], json::array());
    }
    EXPECT_EQ(session_dismiss_resume_body(*rt, "s0000000000ff").error().code, "not_open");
}

TEST_F(Sessions, OpenOfMissingBrokenOrForeignSessionsFails) {
    store(stored("s00000000000d", "u2", "p1", SessionState::Closed, 1));
    struct Case {
        const char* id;
        const char* code;
        const char* message;
    };
    // A malformed id is an io error, while a missing and a foreign session share not_found and
    // differ in their message. The first id differs from the stored one just by its capital D, so
    // ids are case-sensitive.
    const Case cases[] = {
        {"s00000000000D", "io", "not a session id"},
        {"s00000000000e", "not_found", "This session is no longer on this computer."},
        {"s00000000000d", "not_found", "This session belongs to another account or project."},
    };
    for (const auto& c : cases) {
        auto got = session_open_body(*rt, c.id, "u1", project(), api);
        ASSERT_FALSE(got) << c.id;
        EXPECT_EQ(got.error().code, c.code);
        EXPECT_EQ(got.error().message, c.message);
    }
    // A failed open must not leave a half-opened session registered.
    EXPECT_TRUE(rt->open_sessions.empty());
}

TEST_F(Sessions, ListShowsTheProjectsSessionsNewestFirst) {
    // b and c share the activity time 9, so their order is left open; a, with 5, has to come last.
    // The foreign sessions below have 20 and would lead the list if they slipped through.
    auto a = stored("s00000000000a", "u1", "p1", SessionState::Closed, 5);
    auto b = stored("s00000000000b", "u1", "p1", SessionState::Open, 9);
    auto c = stored("s00000000000c", "u1", "p1", SessionState::Quit, 9);
    // An unanswered question view, which the list counts as one waiting for c.
    ViewMeta question{.id = "v", .name = "q", .title = "Q", .kind = "question", .agent_id = "a"};
    c.views = {question};
    for (const auto& m : {a, b, c}) store(m);
    store(stored("s00000000000d", "u1", "p2", SessionState::Closed, 20));  // another project
    store(stored("s00000000000e", "u2", "p1", SessionState::Closed, 20));  // another person
    // Three things the list has to step over without failing: a record that doesn't parse, a plain
    // file named like a session, and a folder whose name is no session id.
    write_file(data.path() / "sessions" / "s00000000000f" / ".pellora" / "session.json", "{broken");
    write_file(data.path() / "sessions" / "s000000000010", "a stray file");
    write_file(data.path() / "sessions" / "not-a-session" / ".pellora" / "session.json", "{}");

    auto list = sessions_list_body(*rt, "u1", "p1");
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["dataDir"], (data.path() / "sessions").string());
    std::vector<std::string> ids;
    for (const auto& item : (*list)["items"]) ids.push_back(item["id"]);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[2], "s00000000000a");
    // Looked up by id from here on, since the order of b and c isn't fixed.
    std::map<std::string, json> by_id;
    for (const auto& item : (*list)["items"]) by_id[item["id"]] = item;
    EXPECT_EQ(by_id["s00000000000b"]["state"], "quit") << "a stale open counts as quit";
    EXPECT_EQ(by_id["s00000000000a"]["state"], "closed");
    EXPECT_EQ(by_id["s00000000000c"]["waiting"], 1);

    ASSERT_TRUE(session_open_body(*rt, "s00000000000a", "u1", project(), api));
    ASSERT_TRUE(session_rename_body(*rt, "s00000000000a", "u1", "Renamed"));
    for (const auto& item : (*sessions_list_body(*rt, "u1", "p1"))["items"])
        if (item["id"] == "s00000000000a") {
            EXPECT_EQ(item["state"], "open");
            EXPECT_EQ(item["name"], "Renamed");
        }

    // A data folder without a sessions folder gives an empty list, not an error.
    TempDir empty;
    auto none = SessionRuntime::create({empty.path(), nullptr, std::nullopt, std::nullopt});
    EXPECT_EQ((*sessions_list_body(*none, "u1", "p1"))["items"], json::array());
}

TEST_F(Sessions, RenameCleansTheNameAndRewritesOnlyIt) {
    SessionMeta m = stored("s00000000000a", "u1", "p1", SessionState::Closed, 4);
    fs::path folder = store(m);
    struct Case {
        std::string given;
        std::string stored;
    };
    // Control characters become spaces and both ends are trimmed, so the first name ends up as
    // "two words"; the no-break space C2 A0 counts as blank too. That literal is split in two
    // because the C of Caf is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"  two\twords \n", "two words"},
        {std::string(130, 'n'), std::string(120, 'n')},
        {"\xC2\xA0" "Caf\xC3\xA9 ", "Café"},
    };
    for (const auto& c : cases) {
        auto got = session_rename_body(*rt, m.id, "u1", c.given);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["name"], c.stored);
        // The expected record is the stored one with its name swapped, so a rename that also moved
        // a time or the state would fail the byte comparison.
        SessionMeta expected = m;
        expected.name = c.stored;
        EXPECT_EQ(read_file(folder / ".pellora" / "session.json"), render_session_json(expected));
    }
    // A lone control character cleans down to nothing, and an empty name is refused.
    EXPECT_EQ(session_rename_body(*rt, m.id, "u1", "\x07").error().message, "A session needs a name.");
    EXPECT_EQ(session_rename_body(*rt, m.id, "u2", "x").error().message,
              "This session belongs to another account or project.");
    EXPECT_EQ(session_rename_body(*rt, "bad", "u1", "x").error().message, "not a session id");
}

// session.json replaced by a folder: the write fails whoever runs the test
// (a read-only folder would not stop root).
TEST_F(Sessions, RenamingAnOpenSessionAnswersTheWriteFailure) {
    json snap = create("Before");
    std::string id = snap["id"];
    fs::path record = data.path() / "sessions" / id / ".pellora" / "session.json";
    fs::remove(record);
    // The subfolder keeps the obstacle non-empty, so a plain remove of it would fail as well.
    fs::create_directories(record / "in-the-way");

    auto open = session_rename_body(*rt, id, "u1", "After");
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().code, "io");
    // The new name reaches the open session only if it could be written, so memory and disk don't
    // drift apart.
    EXPECT_EQ((*session_get_body(*rt, id))["name"], "Before");
}

TEST_F(Sessions, DetailsCountLinksAsThemselves) {
    SessionMeta m = stored("s00000000000a", "u1", "p1", SessionState::Closed, 4);
    fs::path folder = store(m);
    // Measured rather than written down, as the record's length follows from its contents.
    std::uint64_t record = fs::file_size(folder / ".pellora" / "session.json");
    write_file(folder / "work" / "ten.txt", "0123456789");
    fs::create_directories(folder / "views" / "empty");
    // 100000 bytes outside the folder: following the link would push the size far past the
    // expected sum.
    write_file(data.path() / "big.bin", std::string(100000, 'b'));
    fs::create_symlink(data.path() / "big.bin", folder / "link");
    write_file(folder / ".pellora" / "scrollback" / "a1.log", "");
    // lstat looks at the link itself, whose size is the length of the path it holds.
    struct stat link {};
    ASSERT_EQ(::lstat((folder / "link").c_str(), &link), 0);

    auto details = session_details_body(*rt, m.id, "u1");
    ASSERT_TRUE(details);
    // The record, 10 bytes of ten.txt and the link. The empty folder and the empty log add nothing
    // to the size, though the log still counts as one scrollback.
    EXPECT_EQ((*details)["size"], record + 10 + static_cast<std::uint64_t>(link.st_size));
    EXPECT_EQ((*details)["scrollbacks"], 1);
    EXPECT_EQ((*details)["running"], 0);
}

TEST_F(Sessions, RevealRefusesBadIdsAndMissingFolders) {
    EXPECT_EQ(session_reveal_body(*rt, "nope").error().code, "io");
    EXPECT_EQ(session_reveal_body(*rt, "s00000000000a").error().message, "This session is no longer on this computer.");
}

// Without a file manager on the session bus the folder is handed to xdg-open;
// a stand-in on PATH records what it was given.
TEST_F(Sessions, RevealFallsBackToXdgOpenOfTheFolder) {
    SessionMeta m = stored("s00000000000a", "u1", "p1", SessionState::Closed, 4);
    fs::path folder = store(m);
    fs::path bin = data.path() / "bin";
    fs::path log = data.path() / "opened";
    // printf writes the arguments without a newline, so the log can be compared with the bare
    // path. "$*" joins all of them, so an extra argument would show as well.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > " + log.string() + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Both values are copied into strings before setenv runs, since it may invalidate what getenv
    // returned. old_bus is later tested for null and not read.
    std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
    const char* old_bus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved_bus = old_bus ? old_bus : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (data.path() / "no-bus").string()).c_str(), 1);

    auto shown = session_reveal_body(*rt, m.id);
    EXPECT_TRUE(shown) << (shown ? "" : shown.error().message);
    // Read straight after the call, so the reveal must have waited for the command to finish. It
    // must also do that to learn the exit status 3 below.
    EXPECT_EQ(read_file(log), folder.string());

    write_file(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
    auto failed = session_reveal_body(*rt, m.id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "internal");

    ::setenv("PATH", old_path.c_str(), 1);
    // A variable that wasn't set before is removed again, as an empty value isn't the same as
    // none.
    if (old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(Sessions, APlantedLinkAtAgentsMdIsReplacedNotFollowed) {
    SessionMeta m = stored("s00000000000a", "u1", "p1", SessionState::Closed, 4);
    fs::path folder = store(m);
    fs::path outside = data.path() / "outside.txt";
    write_file(outside, "keep me");
    // The links are in place before the session is opened. Opening writes these three files, and a
    // write that went through a link would overwrite outside.txt.
    fs::create_symlink(outside, folder / "AGENTS.md");
    fs::create_symlink(outside, folder / "CLAUDE.md");
    fs::create_symlink(outside, folder / ".pellora" / "skills.json");

    ASSERT_TRUE(session_open_body(*rt, m.id, "u1", project(), api));
    EXPECT_EQ(read_file(outside), "keep me");
    for (const char* name : {"AGENTS.md", "CLAUDE.md", ".pellora/skills.json"}) {
        EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    }
    // The new file has real contents: the guide names the project in bold.
    EXPECT_NE(read_file(folder / "AGENTS.md").find("**Acme**"), std::string::npos);
}

TEST_F(Sessions, AfterCloseAtExitNothingIsSavedAnymore) {
    json snap = create();
    std::string id = snap["id"];
    // Held by the test, because closing takes the session out of open_sessions and a lookup would
    // no longer find it.
    auto session = *lookup_open_session(*rt, id);
    close_sessions_at_exit(*rt);
    EXPECT_TRUE(rt->open_sessions.empty());
    fs::path folder = data.path() / "sessions" / id;
    EXPECT_EQ(read_session_meta(folder)->state, SessionState::Closed);
    std::string before = read_file(folder / ".pellora" / "session.json");
    // A late save, as from work still under way when the app exits. It must leave the record as
    // the close wrote it.
    SessionMeta changed = session->meta;
    changed.name = "changed after close";
    save_session_meta(*session, changed);
    EXPECT_EQ(read_file(folder / ".pellora" / "session.json"), before);
}

TEST(ApiBase, AcceptsHttpAndHttpsOnly) {
    // The data folder doesn't exist, and setting the API base doesn't need it.
    auto rt = SessionRuntime::create({"/nonexistent", nullptr, std::nullopt, std::string("https://start")});
    EXPECT_TRUE(set_api_base(*rt, "http://x"));
    for (std::string bad : {std::string("http://"), std::string("https://"), std::string("HTTP://x"), std::string("ws://x"), "https://" + std::string(2041, 'a')})
        EXPECT_FALSE(set_api_base(*rt, bad)) << bad;
    // The accepted base replaced the starting one, and the refusals after it left it alone.
    EXPECT_EQ(rt->api_base(), "http://x");
}
