/*
 * Tests two ways of keeping a damaged file: writing given bytes to a copy beside it, which leaves
 * the file in place, and moving the file itself aside. Either way the result is named after the
 * file with ".invalid-" and a time in milliseconds, and comes back as a path or an error code. The
 * tests check names and bytes on disk, in a folder of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/damaged_file.hpp"

namespace fs = std::filesystem;
using namespace pellora::core;

namespace {

class DamagedFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellora-damaged-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a literal.
        root = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root); }

    // The stream is a temporary, closed when the statement ends, so the bytes are on disk before
    // the next line reads them.
    static void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> kept(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.path().filename().string().starts_with(std::string(name) + ".invalid-"))
                out.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting lets callers compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The milliseconds in a kept name.
    static std::uint64_t ms_of(const fs::path& copy) {
        std::string name = copy.filename().string();
        // Taking the last hyphen keeps hyphens in the file's own name out of the number:
        // "a-b.json.invalid-1700" gives 1700.
        return std::stoull(name.substr(name.rfind('-') + 1));
    }

    fs::path root;
};

}  // namespace

TEST_F(DamagedFile, KeepsTheBytesBesideTheFileUnderTheTimeItWasKept) {
    fs::path file = root / "providers.json";
    write(file, "{ not json");
    std::uint64_t before = now_millis();
    auto copy = keep_damaged_bytes(file, "{ not json");
    ASSERT_TRUE(copy) << copy.error().message();
    EXPECT_EQ(copy->parent_path(), root);
    EXPECT_GE(ms_of(*copy), before);
    EXPECT_LE(ms_of(*copy), now_millis());
    EXPECT_EQ(read(*copy), "{ not json");
    EXPECT_EQ(read(file), "{ not json");  // the file itself is the caller's to replace
}

TEST_F(DamagedFile, SetsTheFileItselfAside) {
    fs::path file = root / "policy.json";
    write(file, "written by someone else");
    auto aside = set_damaged_file_aside(file);
    ASSERT_TRUE(aside) << aside.error().message();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read(*aside), "written by someone else");
    EXPECT_EQ(kept("policy.json"), std::vector<std::string>{aside->filename().string()});
}

// Two damaged versions kept within one millisecond: the second never
// replaces the first.
TEST_F(DamagedFile, NeverReplacesAnEarlierKeptCopy) {
    fs::path file = root / "declined.json";
    std::uint64_t now = now_millis();
    // Copies already hold this millisecond and the next ones.
    for (std::uint64_t ms = now; ms < now + 50; ++ms) write(root / ("declined.json.invalid-" + std::to_string(ms)), "earlier");
    auto copy = keep_damaged_bytes(file, "later");
    ASSERT_TRUE(copy);
    // The names from now to now + 49 are taken, so the first free one is now + 50 or later.
    EXPECT_GE(ms_of(*copy), now + 50);
    write(file, "later still");
    auto aside = set_damaged_file_aside(file);
    ASSERT_TRUE(aside);
    EXPECT_NE(*aside, *copy);
    EXPECT_EQ(read(*copy), "later");
    EXPECT_EQ(read(*aside), "later still");
    for (std::uint64_t ms = now; ms < now + 50; ++ms) EXPECT_EQ(read(root / ("declined.json.invalid-" + std::to_string(ms))), "earlier");
}

TEST_F(DamagedFile, FailuresAreValues) {
    // Nothing to set aside.
    auto missing = set_damaged_file_aside(root / "gone.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(kept("gone.json").empty());
    // A place no copy can be written keeps none and says why.
    write(root / "plain", "a file, not a folder");
    // "plain" is a regular file, so no path can pass through it and creating the copy fails.
    auto copy = keep_damaged_bytes(root / "plain" / "config.json", "{");
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), std::errc::not_a_directory);
}
