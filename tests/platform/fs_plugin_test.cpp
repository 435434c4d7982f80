/*
 * Sends commands to an FsPlugin and checks which paths it answers for. What is allowed is set on
 * the FsScope the plugin shares, which keeps it in a store file, so a second scope on that file
 * acts as the next run. File contents come back as base64 text and are decoded before they are
 * compared.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <sodium.h>

#include "platform/plugins/fs_plugin.hpp"
#include "plugin_test_support.hpp"

using namespace pellora::platform;
using namespace pellora::testing;
namespace fs = std::filesystem;

namespace {

// Base64 turns four characters into at most three bytes, so a buffer as long as the text is
// enough; it is then cut to the decoded length. Ten bytes arrive as 16 characters and leave as 10.
std::string from_base64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.c_str(),
                                text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(length);
    return bytes;
}

}  // namespace

TEST(FsPlugin, ReadsOnlyHandedOutPathsAndRemembersThemAcrossRuns) {
    TempDir dir;
    fs::create_directories(dir.path / "photos" / "trip");
    std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
    write_file(dir.path / "photos" / "a.png", bytes);
    write_file(dir.path / "photos" / "trip" / "b.jpg", "jpg");
    write_file(dir.path / "secret.txt", "secret");
    // The link lies in a folder allowed below, but its target doesn't.
    fs::create_symlink(dir.path / "secret.txt", dir.path / "photos" / "trip" / "escape");
    // Nothing here creates the data folder, so keeping the grants includes making it.
    fs::path store = dir.path / "data" / "fs-scope.json";

    {
        // This scope and its plugin are gone at the end of the block; what the second pair allows
        // can only come from the store.
        auto scope = std::make_shared<FsScope>(store);
        FsPlugin files(scope);
        auto refused = call_plugin(files, "read_file", {{"path", (dir.path / "photos" / "a.png").string()}});
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("not allowed"), std::string::npos);

        // Allowing a.png doesn't open its folder: b.png beside it is refused below.
        scope->allow_files({dir.path / "photos" / "a.png", "relative.png"});
        scope->allow_folders({dir.path / "photos" / "trip"});
    }

    auto scope = std::make_shared<FsScope>(store);  // the next run
    FsPlugin files(scope);
    auto read = expect_value(call_plugin(files, "read_file", {{"path", (dir.path / "photos" / "a.png").string()}}));
    EXPECT_EQ(from_base64(read.get<std::string>()), bytes);
    auto info = expect_value(call_plugin(files, "stat", {{"path", (dir.path / "photos" / "a.png").string()}}));
    EXPECT_EQ(info["isFile"], true);
    EXPECT_EQ(info["isDirectory"], false);
    EXPECT_EQ(info["size"], 10);
    // The time is in milliseconds: this bound lies in September 2020, and a present time in
    // seconds, about 1.7 billion, would fall far below it.
    EXPECT_GT(info["mtime"].get<std::int64_t>(), 1'600'000'000'000);

    EXPECT_TRUE(call_plugin(files, "read_file", {{"path", (dir.path / "photos" / "trip" / "b.jpg").string()}}));
    // The second path starts in the allowed folder and climbs out of it, and the third leaves it
    // through the link.
    for (fs::path outside : {dir.path / "secret.txt", dir.path / "photos" / "trip" / ".." / ".." / "secret.txt",
                             dir.path / "photos" / "trip" / "escape", fs::path("relative.png"),
                             dir.path / "photos" / "b.png"})
        EXPECT_FALSE(call_plugin(files, "stat", {{"path", outside.string()}})) << outside;
}

TEST(FsPlugin, MissingFilesAndUnknownCommandsFailWithTexts) {
    TempDir dir;
    auto scope = std::make_shared<FsScope>(dir.path / "fs-scope.json");
    // The missing file is allowed, so the error comes from reading it and not from the scope.
    scope->allow_files({dir.path / "gone.png"});
    FsPlugin files(scope);
    auto missing = call_plugin(files, "read_file", {{"path", (dir.path / "gone.png").string()}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos);
    EXPECT_FALSE(call_plugin(files, "write_file", {{"path", (dir.path / "gone.png").string()}}));
}
