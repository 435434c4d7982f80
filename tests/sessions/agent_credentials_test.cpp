// The agents' backend sign-in of a session: the credentials file's format and
// modes, replacing it, leftovers of sessions no longer open, and forgetting.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "fixture.hpp"
#include "sessions/agent_credentials.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// A valid session id is an s followed by 12 lowercase hex digits. The forget test below tries
// shapes that break this.
constexpr const char* open_id = "s0123456789ab";

// Tests tell sign-ins apart by backend_session. The quote in the access token checks JSON
// escaping, the ë checks that text outside ASCII is written as it is, and the expiry is too large
// for 32 bits.
Credentials sample(std::string backend_session = "bs-1") {
    return {.api_url = "https://api.example.test/v1",
            .access_token = "at\"1",
            .refresh_token = "rt-1",
            .access_expires_at = 1'700'000'000'000,
            .user = {.id = "u1", .email = "zoë@example.test"},
            .session_id = std::move(backend_session)};
}

// Uses lstat so that a link is reported as itself and not as its target. The mask drops the file
// type and keeps the permission bits along with setuid, setgid and sticky, so an unexpected
// special bit fails a comparison too.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A data folder with one open session.
struct World {
    // The order of these members matters: rt is built from dir and events, and members are
    // initialised in the order they are declared.
    TempDir dir;
    std::shared_ptr<testing::RecordingSink> events = std::make_shared<testing::RecordingSink>();
    std::shared_ptr<SessionRuntime> rt = SessionRuntime::create({dir.path(), events, std::nullopt, std::nullopt});
    std::shared_ptr<OpenSession> session;

    World() {
        // The folder has to exist first, because fs::canonical throws for a path that is missing.
        fs::path folder = dir.path() / "sessions" / open_id;
        fs::create_directories(folder);
        SessionMeta meta;
        meta.id = open_id;
        session = std::make_shared<OpenSession>(open_id, fs::canonical(folder), rt, events, meta, ProjectInfo{"p1"},
                                                std::vector<std::string>{}, std::map<std::string, int>{});
        // Registers the session straight in the runtime's map under its lock. Being in that map is
        // what makes the session count as open for the calls tested here.
        std::lock_guard lock(rt->open_sessions_lock);
        rt->open_sessions[open_id] = session;
    }
    // Only builds the path. Tests use it both for folders the code should create and for ones it
    // must not.
    fs::path auth_dir(std::string_view id = open_id) const { return dir.path() / "agent-auth" / id; }
    // Directory order is unspecified, so the result is compared only where a single name is
    // expected. A missing folder throws.
    std::vector<std::string> files_in(std::string_view id = open_id) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(auth_dir(id))) names.push_back(entry.path().filename());
        return names;
    }
};

TEST(AgentCredentials, FileIsSortedIndentedPrivateAndWrittenWhole) {
    World world;
    mode_t old_mask = ::umask(0);  // the folders must end 0700 even when creation allowed more
    auto answer = agent_auth_set_body(*world.rt, open_id, sample());
    ::umask(old_mask);
    // The mask belongs to the whole process and has been put back by now, because a failing ASSERT
    // leaves the test at once and later tests would inherit the open mask.
    ASSERT_TRUE(answer) << answer.error().message;
    // Null means there was no earlier sign-in to hand back.
    EXPECT_TRUE(answer->is_null());
    EXPECT_TRUE(world.session->agent_auth.load());

    // Compared byte for byte: keys sorted at every level, two spaces of indent and no newline at
    // the end. The token at"1 appears with its quote escaped.
    std::string expected =
        "{\n"
        "  \"profiles\": {\n"
        "    \"default\": {\n"
        "      \"accessExpiresAt\": 1700000000000,\n"
        "      \"accessToken\": \"at\\\"1\",\n"
        "      \"apiUrl\": \"https://api.example.test/v1\",\n"
        "      \"refreshToken\": \"rt-1\",\n"
        "      \"sessionId\": \"bs-1\",\n"
        "      \"user\": {\n"
        "        \"email\": \"zoë@example.test\",\n"
        "        \"id\": \"u1\"\n"
        "      }\n"
        "    }\n"
        "  },\n"
        "  \"store\": \"file\"\n"
        "}";
    EXPECT_EQ(testing::read_file(world.auth_dir() / "credentials.json"), expected);
    EXPECT_EQ(mode_of(world.auth_dir() / "credentials.json"), 0600u);
    EXPECT_EQ(mode_of(world.auth_dir()), 0700u);
    EXPECT_EQ(mode_of(world.auth_dir().parent_path()), 0700u);
    EXPECT_EQ(world.files_in(), std::vector<std::string>{"credentials.json"});  // no temporary file left
    // Reading takes the session's folder, not the file, and must give back an equal value, escaped
    // quote and ë included.
    EXPECT_EQ(read_agent_credentials(world.auth_dir()), sample());
}

// A set answers with the credentials it displaced, but only if they belong to another backend
// session. New tokens for the same session are a renewal and answer null, although the file is
// rewritten.
TEST(AgentCredentials, SecondSetReplacesAndAnswersOnlyAnotherSignIn) {
    World world;
    ASSERT_TRUE(agent_auth_set_body(*world.rt, open_id, sample("bs-1")));
    Credentials renewed = sample("bs-1");
    renewed.access_token = "at-2";
    auto same = agent_auth_set_body(*world.rt, open_id, renewed);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->is_null());

    auto other = agent_auth_set_body(*world.rt, open_id, sample("bs-2"));
    ASSERT_TRUE(other);
    // The displaced value is the renewed one with at-2, which also proves that the second set
    // really reached the file.
    EXPECT_EQ(credentials_from_json(*other), renewed);
    EXPECT_EQ(read_agent_credentials(world.auth_dir())->session_id, "bs-2");

    // A malformed file counts as nothing to replace.
    testing::write_file(world.auth_dir() / "credentials.json", "{not json");
    auto over_broken = agent_auth_set_body(*world.rt, open_id, sample("bs-3"));
    ASSERT_TRUE(over_broken);
    EXPECT_TRUE(over_broken->is_null());
}

// The file is written under a temporary name and then renamed into place. When the rename fails,
// the temporary file has to go, since it holds tokens, and agent_auth must stay false because the
// agent has no credentials to use.
TEST(AgentCredentials, AFailedRenameLeavesNoTemporaryFileAndNoFlag) {
    World world;
    fs::create_directories(world.auth_dir() / "credentials.json");  // nothing can be renamed over a folder
    auto answer = agent_auth_set_body(*world.rt, open_id, sample());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "io");
    EXPECT_FALSE(world.session->agent_auth.load());
    // The one name left is the blocking folder itself.
    EXPECT_EQ(world.files_in(), std::vector<std::string>{"credentials.json"});
}

TEST(AgentCredentials, ALinkInTheSessionFolderPlaceIsNotWrittenThrough) {
    World world;
    fs::path elsewhere = world.dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // A mode set explicitly and different from 0700, so that tightening the permissions through
    // the link would show in the last check.
    fs::permissions(elsewhere, fs::perms(0755));
    fs::create_directories(world.auth_dir().parent_path());
    // The link sits exactly where the session's own folder would be made. An existing entry there
    // must be checked without following it before anything is written.
    fs::create_directory_symlink(elsewhere, world.auth_dir());
    auto answer = agent_auth_set_body(*world.rt, open_id, sample());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "io");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(mode_of(elsewhere), 0755u);
}

TEST(AgentCredentials, RefusesBadInputAndClosedSessionsWritingNothing) {
    World world;
    struct Case {
        const char* what;
        Credentials credentials;
        const char* code;
        const char* message;
    };
    // Starts from a valid sample and spoils one field, so each refusal can have only one cause.
    auto with = [](auto change) {
        Credentials c = sample();
        change(c);
        return c;
    };
    const Case cases[] = {
        {"prefix only", with([](Credentials& c) { c.api_url = "https://"; }), "usage", "The API URL must be http(s)."},
        {"ftp", with([](Credentials& c) { c.api_url = "ftp://x"; }), "usage", "The API URL must be http(s)."},
        {"upper case", with([](Credentials& c) { c.api_url = "HTTPS://x"; }), "usage", "The API URL must be http(s)."},
        {"long token", with([](Credentials& c) { c.access_token.assign(4097, 'a'); }), "usage",
         "The credentials are incomplete."},
        {"empty user", with([](Credentials& c) { c.user.id.clear(); }), "usage", "The credentials are incomplete."},
        {"empty backend session", with([](Credentials& c) { c.session_id.clear(); }), "usage",
         "The credentials are incomplete."},
    };
    for (const auto& c : cases) {
        auto answer = agent_auth_set_body(*world.rt, open_id, c.credentials);
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error().code, c.code) << c.what;
        EXPECT_EQ(answer.error().message, c.message) << c.what;
    }
    // The id is well formed but not in the open map, which gives not_open rather than usage.
    auto closed = agent_auth_set_body(*world.rt, "s00000000000f", sample());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code, "not_open");
    // Even the parent folder is absent, so the checks come before anything is created.
    EXPECT_FALSE(fs::exists(world.dir.path() / "agent-auth"));

    // The limit on tokens doesn't apply to the email: 5000 characters pass, together with a token
    // of exactly 4096.
    Credentials long_email = sample();
    long_email.user.email.assign(5000, 'e');
    long_email.access_token.assign(4096, 'a');
    EXPECT_TRUE(agent_auth_set_body(*world.rt, open_id, long_email));
}

TEST(AgentCredentials, ReadingTakesKeysByNameAndRefusesWrongTypes) {
    json good = credentials_to_json(sample());
    // An unknown key is ignored, so a file with additional fields still reads.
    good["extra"] = true;
    EXPECT_EQ(credentials_from_json(good), sample());
    json signed_expiry = good;
    // The JSON library keeps signed and unsigned integers as different types, and parsing yields
    // unsigned for 7. Accepting only the unsigned type would refuse this value.
    signed_expiry["accessExpiresAt"] = static_cast<std::int64_t>(7);  // built in code rather than parsed
    EXPECT_EQ(credentials_from_json(signed_expiry)->access_expires_at, 7u);
    // A negative number, a fraction and a number in quotes are each refused, not converted.
    for (const json& expiry : {json(-1), json(1.5), json("1")}) {
        json bad = good;
        bad["accessExpiresAt"] = expiry;
        EXPECT_FALSE(credentials_from_json(bad)) << expiry;
    }
    json no_email = good;
    // A missing field makes the whole value unreadable; it isn't filled with an empty string.
    no_email["user"].erase("email");
    EXPECT_FALSE(credentials_from_json(no_email));
}

// Sets up the four kinds of folder the listing can meet: an open session, a closed one with a
// readable file, a closed one without a file, and a name that isn't a session id.
TEST(AgentCredentials, LeftoversListClosedSessionsAndDropUnreadableFolders) {
    World world;
    ASSERT_TRUE(agent_auth_set_body(*world.rt, open_id, sample()));
    const std::string closed = "s00000000000a";
    const std::string empty = "s00000000000b";
    fs::create_directories(world.auth_dir(closed));
    testing::write_file(world.auth_dir(closed) / "credentials.json", render_agent_credentials_file(sample("bs-old")));
    fs::create_directories(world.auth_dir(empty));
    fs::create_directories(world.auth_dir("not-a-session"));

    // Listing also tidies. A closed session's folder that yields no credentials is deleted, while
    // a folder whose name isn't a session id is neither listed nor touched.
    json list = agent_auth_leftovers_body(*world.rt);
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["sessionId"], closed);
    EXPECT_EQ(credentials_from_json(list[0]["credentials"])->session_id, "bs-old");
    EXPECT_TRUE(fs::exists(world.auth_dir(closed)));  // listing removes nothing readable
    EXPECT_FALSE(fs::exists(world.auth_dir(empty)));
    EXPECT_TRUE(fs::exists(world.auth_dir("not-a-session")));
    EXPECT_TRUE(fs::exists(world.auth_dir()));

    // A data folder where nobody ever signed in has no agent-auth folder, and must give an empty
    // array rather than an error.
    TempDir none;
    auto bare = SessionRuntime::create({none.path(), nullptr, std::nullopt, std::nullopt});
    EXPECT_EQ(agent_auth_leftovers_body(*bare), json::array());
}

TEST(AgentCredentials, ForgetKeepsANewerSignInAndRemovesLinksWithoutFollowing) {
    World world;
    ASSERT_TRUE(agent_auth_set_body(*world.rt, open_id, sample("bs-2")));
    // The caller names the backend session it means to forget. The file holds bs-2, so asking for
    // bs-1 answers false and a newer sign-in isn't lost to a late request. A false is a normal
    // answer, not an error.
    auto kept = agent_auth_forget_body(*world.rt, open_id, "bs-1");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(*kept);
    EXPECT_TRUE(fs::exists(world.auth_dir() / "credentials.json"));

    auto gone = agent_auth_forget_body(*world.rt, open_id, "bs-2");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(*gone);
    EXPECT_FALSE(fs::exists(world.auth_dir()));
    EXPECT_TRUE(*agent_auth_forget_body(*world.rt, open_id, "bs-2"));  // already gone counts as removed

    // A link planted in the folder's place goes; what it points at stays.
    fs::path target = world.dir.path() / "precious";
    testing::write_file(target / "keep.txt", "keep");
    fs::create_symlink(target, world.auth_dir("s00000000000c"));
    // With a link there are no credentials to compare, so it is removed whatever backend session
    // is named.
    EXPECT_TRUE(*agent_auth_forget_body(*world.rt, "s00000000000c", "anything"));
    // symlink_status looks at the link itself; a plain exists would follow it and miss a link left
    // dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(world.auth_dir("s00000000000c"))));
    EXPECT_EQ(testing::read_file(target / "keep.txt"), "keep");

    // The id becomes a folder name under agent-auth, so its shape is checked before a path is made
    // from it. A value such as ../x would otherwise lead out of that folder.
    for (const char* bad : {"S0123456789ab", "s0123456789AB", "s012", "../x"}) {
        auto refused = agent_auth_forget_body(*world.rt, bad, "bs");
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message, "Not a session id.");
    }
}

}  // namespace
}  // namespace pellora::sessions
