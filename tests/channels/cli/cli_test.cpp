// The backend command line's own parts: its command line, the session's
// sign-in renewed under a lock, and the checks of a media file.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "command_line.hpp"
#include "commands.hpp"
#include "core/clock.hpp"
#include "fixture.hpp"
#include "media_file.hpp"
#include "signin.hpp"

namespace cli = pellora::cli;
namespace sessions = pellora::sessions;
using nlohmann::json;
using pellora::testing::TempDir;

// Parsing gives back either a parsed command or one sentence saying what is wrong with it. The
// sentences are compared whole, so a change of wording in the parser has to be made here as well.
TEST(CliCommandLine, ValueFlagsTakeTheNextArgumentUnlessItIsAFlag) {
    // A single dash doesn't make a flag: "-5% off" is taken as the title. "--" gets through only
    // because it is joined to --body with an equals sign. --label comes once in each form, and
    // both values are kept in the order given.
    auto parsed = cli::parse_command_line({"content", "create", "--project", "p1", "--title", "-5% off", "--body=--", "--label",
                                           "a", "--label=b", "--json"});
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->flag("title"), "-5% off");
    EXPECT_EQ(parsed->flag("body"), "--");
    EXPECT_EQ(parsed->all("label"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(parsed->global.json);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A value left out never takes the next flag for itself: nothing runs.
    const auto lacking = [](const std::string& flag, const std::string& next) {
        return "--" + flag + " needs a value, and " + next + " after it is a flag. Nothing was done. A value that starts with -- goes as --" +
               flag + "=value.";
    };
    // The argument after the flag is quoted as typed, so a missing title before --body=x names
    // "--body=x" with its value. With nothing after the flag, the shorter "--title needs a value."
    // is the answer.
    const Case refused[] = {
        {{"publish", "request", "--content", "c1", "--destination", "--json"}, lacking("destination", "--json")},
        {{"content", "list", "--project", "--json"}, lacking("project", "--json")},
        {{"publish", "request", "--content", "--destination", "d1"}, lacking("content", "--destination")},
        {{"content", "create", "--title", "--body=x"}, lacking("title", "--body=x")},
        {{"content", "create", "--project", "p1", "--title"}, "--title needs a value."},
        {{"content", "create", "--project", "p1", "--title", "a", "--title", "b"}, "Give --title once."},
        {{"content", "list", "--project", "p1", "--colour", "red"}, "--colour isn't a flag of `content list`."},
        {{"content", "label"}, "Give one contentId after `content label`."},
        {{"content", "label", "c1", "c2"}, "Give one contentId after `content label`."},
        {{"publish", "now"}, "Unknown command “publish now”. Run `pellora schema` for the commands."},
        {{"auth", "status", "--device"}, "--device isn't a flag of `auth status`."},
    };
    for (const auto& c : refused) {
        auto result = cli::parse_command_line(c.args);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error(), c.message);
    }
    // Required flags are asked for once the command is known to run.
    auto untitled = cli::parse_command_line({"content", "create", "--project", "p1"});
    // A parse that succeeds isn't yet a complete command: a required flag left out shows up only
    // when missing_flag is asked about the result.
    ASSERT_TRUE(untitled) << untitled.error();
    EXPECT_EQ(cli::missing_flag(*untitled), "Give --title.");
    // Switches take no value; help is asked for where a flag or the first word may stand, never by a value.
    auto waiting = cli::parse_command_line({"requests", "get", "--wait", "r1"});
    // Were --wait to take a value, it would swallow "r1" and leave the command without its id.
    ASSERT_TRUE(waiting) << waiting.error();
    EXPECT_TRUE(waiting->has("wait"));
    EXPECT_EQ(waiting->positional, "r1");
    // An empty command line counts as asking for help too. The first element spells out its type
    // because the bare brace lists after it give the loop nothing to deduce one from.
    for (const std::vector<std::string>& asks : {std::vector<std::string>{}, {"help"}, {"--help"}, {"content", "list", "-h"}})
        EXPECT_TRUE(cli::parse_command_line(asks)->global.help);
    // Here -h stands where the title's value is due, so it is the title; after `content list`
    // above it stands where a flag may, and asks for help.
    auto titled = cli::parse_command_line({"content", "create", "--project", "p1", "--title", "-h"});
    ASSERT_TRUE(titled);
    EXPECT_FALSE(titled->global.help);
    EXPECT_EQ(titled->flag("title"), "-h");

    // Help shows a required flag as such, with what --asset-id is.
    const std::string help = cli::schema_text();
    // The line break at the end of the searched text pins --asset-id as the last flag, without the
    // brackets that mark --project as optional. The position found is where the next search
    // starts, so the explanation must follow the usage line.
    const auto assets_add = help.find("pellora assets add <file> [--project] --name <name> --asset-id <asset-id>\n");
    ASSERT_NE(assets_add, std::string::npos) << help;
    EXPECT_NE(help.find("--asset-id is the new asset's id, one you make", assets_add), std::string::npos);

    EXPECT_TRUE(cli::is_record_id("content-1"));
    for (const char* bad : {"--add=x", "..", "a/b", ""}) EXPECT_FALSE(cli::is_record_id(bad)) << bad;
}

TEST(CliMediaFile, AcceptsTheFiveTypesByTheirLeadingBytes) {
    struct Case {
        std::string bytes;
        std::optional<std::string> type;
    };
    // Samples with zero bytes need their length given, or the string would end at the first zero:
    // the MP4 one would be empty. Its literal is split because the "f" of "ftyp" would otherwise
    // be read as another digit of \x18. WebP and WAVE both open with RIFF, so only the four bytes
    // at offset 8 tell them apart.
    const Case cases[] = {
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {std::string("\x89PNG\r\n\x1A\n", 8), "image/png"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {std::string("\0\0\0\x18" "ftypmp42", 12), "video/mp4"},
        {"\x1A\x45\xDF\xA3", "video/webm"},
        {"GIF89a", std::nullopt},
        {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::sniff_media_type(c.bytes), c.type) << c.bytes;

    TempDir dir;
    // Read as a session's command reads them, the folder being the session's.
    const pellora::sessions::NamedFilePlace session{dir.path(), dir.path()};
    auto write = [&](const char* name, std::string_view bytes) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        return dir.path() / name;
    };
    auto png = cli::check_media_file(session, write("a.png", std::string("\x89PNG\r\n\x1A\n", 8)));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->mime_type, "image/png");
    // A SHA-256 digest is 32 bytes, which makes 64 characters in hexadecimal.
    EXPECT_EQ(png->sha256.size(), 64u);
    EXPECT_EQ(png->name, "a.png");
    EXPECT_EQ(cli::check_media_file(session, write("empty", "")).error(), "Choose a nonempty file no larger than 64 MiB.");
    EXPECT_EQ(cli::check_media_file(session, write("a.txt", "plain words")).error(),
              "Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.");
    auto large = write("large.mp4", "");
    // Growing the empty file by truncate gives it a size one byte past the limit without writing
    // that much data. Its content is all zeros, yet the size sentence is expected, not the one
    // about the signature.
    ASSERT_EQ(::truncate(large.c_str(), cli::max_media_bytes + 1), 0);
    EXPECT_EQ(cli::check_media_file(session, large).error(), "Choose a nonempty file no larger than 64 MiB.");
    EXPECT_FALSE(cli::check_media_file(session, dir.path()));
    EXPECT_EQ(cli::check_media_file(session, "missing.png").error(), "Choose a nonempty file no larger than 64 MiB.");
    // A link in the session's folder isn't followed, wherever it leads.
    std::filesystem::create_symlink(dir.path() / "a.png", dir.path() / "link.png");
    // The link's target, a.png, was accepted under its own name above, so it is the link that is
    // refused.
    EXPECT_EQ(cli::check_media_file(session, "link.png").error(),
              "It goes through a symbolic link, which commands don’t follow in this session’s folder.");
    // With no session folder given, the same link is followed and its target accepted.
    EXPECT_TRUE(cli::check_media_file({dir.path(), std::nullopt}, "link.png"));
}

namespace {

// The 1 is the access token's expiry, a moment long past, so this sign-in has to be renewed before
// use.
sessions::Credentials expired_sign_in(std::string session_id) {
    return {"http://127.0.0.1:9", "old-access", "old-refresh", 1, {"u1", "u1@pellora.test"}, std::move(session_id)};
}

}  // namespace

TEST(CliSignIn, TwoRunsWithAnExpiredTokenSpendTheRefreshTokenOnce) {
    TempDir dir;
    ASSERT_TRUE(sessions::write_agent_credentials_file(dir.path(), expired_sign_in("backend-session-1")));
    std::atomic<int> refreshes{0};
    cli::RefreshCall refresh = [&](const sessions::Credentials& current) -> std::expected<json, std::string> {
        EXPECT_EQ(current.refresh_token, "old-refresh");
        ++refreshes;
        // The pause keeps the first renewal open long enough for the other thread to arrive while
        // it is still under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return json{{"accessToken", "new-access"}, {"refreshToken", "new-refresh"}, {"expiresIn", 900}};
    };
    // Sized before the threads start, so each writes only its own element and the vector never
    // reallocates under them.
    std::vector<std::string> seen(2);
    std::vector<std::thread> runs;
    for (int i = 0; i < 2; ++i)
        runs.emplace_back([&, i] {
            // Both threads may have read the expired sign-in before either renews it. The later
            // one must therefore take up the renewal already stored, not spend the refresh token
            // it was handed.
            auto fresh = cli::fresh_credentials(*cli::read_sign_in(dir.path()), refresh);
            seen[i] = fresh ? fresh->access_token : fresh.error();
        });
    for (auto& run : runs) run.join();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"new-access", "new-access"}));
    auto stored = sessions::read_agent_credentials(dir.path());
    EXPECT_EQ(stored->refresh_token, "new-refresh");
    // The answer's expiresIn is a length of time, while the stored expiry is a point in time, so
    // the renewal has to convert one to the other.
    EXPECT_GT(stored->access_expires_at, pellora::core::now_millis());
    struct stat info{};
    ASSERT_EQ(::stat((dir.path() / "credentials.json").c_str(), &info), 0);
    // The renewed file must still be readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CliSignIn, ANewSignInHandedOverMeanwhileIsNeverOverwritten) {
    TempDir dir;
    ASSERT_TRUE(sessions::write_agent_credentials_file(dir.path(), expired_sign_in("backend-session-1")));
    // This runs inside the renewal: the old sign-in has been read, and the renewed one isn't
    // stored yet.
    cli::RefreshCall refresh = [&](const sessions::Credentials&) -> std::expected<json, std::string> {
        // The desktop app hands the session a new sign-in while this renews.
        auto replacement = expired_sign_in("backend-session-2");
        replacement.access_token = "desktop-access";
        EXPECT_TRUE(sessions::write_agent_credentials_file(dir.path(), replacement));
        return json{{"accessToken", "renewed"}, {"refreshToken", "renewed-refresh"}, {"expiresIn", 900}};
    };
    auto fresh = cli::fresh_credentials(*cli::read_sign_in(dir.path()), refresh);
    ASSERT_TRUE(fresh);
    // The caller still gets the token it renewed, but the file keeps the sign-in handed over.
    // Storing the renewal would put the session back on the sign-in that was replaced.
    EXPECT_EQ(fresh->access_token, "renewed");
    EXPECT_EQ(sessions::read_agent_credentials(dir.path())->access_token, "desktop-access");
    // A folder without a sign-in gives an empty result, so callers must check it before
    // dereferencing.
    EXPECT_FALSE(cli::read_sign_in(dir.path() / "absent"));
}
