// The sizes a terminal's output was written at, as a saved copy is replayed.
#include <filesystem>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "sessions/terminals/screen_sizes.hpp"

namespace pellora::sessions {
namespace {

using Sizes = std::vector<ScreenSize>;

TEST(ScreenSizes, SavedSizesFollowResizesAndTrimsOfTheScrollback) {
    testing::TempDir dir;
    const auto saved = [&](std::uint64_t end, std::uint64_t length) {
        return read_saved_screen_sizes(dir.path(), "a0000aa", end, length);
    };
    ScreenSizes sizes(dir.path(), "a0000aa", 100, 30);
    EXPECT_EQ(saved(500, 500), (Sizes{{0, 100, 30}}));

    sizes.resized(0, 90, 28);  // before any output: the first size is replaced
    sizes.resized(400, 90, 28);  // the same size again: nothing new
    sizes.resized(400, 60, 20);
    sizes.resized(900, 120, 40);
    const Sizes whole{{0, 90, 28}, {400, 60, 20}, {900, 120, 40}};
    EXPECT_EQ(sizes.since(0), whole);
    EXPECT_EQ(saved(1000, 1000), whole);
    // A tail of the file starts part-way: the size in effect there comes first.
    EXPECT_EQ(saved(1000, 700), (Sizes{{0, 90, 28}, {100, 60, 20}, {600, 120, 40}}));
    EXPECT_EQ(saved(1000, 50), (Sizes{{0, 120, 40}}));
    EXPECT_EQ(sizes.since(500), (Sizes{{0, 60, 20}, {400, 120, 40}}));

    // The file now holds the stream from 600 on: its offset 0 is stream 600.
    sizes.file_starts_at(600);
    EXPECT_EQ(saved(500, 500), (Sizes{{0, 60, 20}, {300, 120, 40}}));
    sizes.resized(1200, 80, 24);
    EXPECT_EQ(saved(700, 300), (Sizes{{0, 120, 40}, {200, 80, 24}}));

    // The next run replaces the file; a removed agent has none.
    ScreenSizes next(dir.path(), "a0000aa", 70, 22);
    EXPECT_EQ(saved(10, 10), (Sizes{{0, 70, 22}}));
    remove_saved_screen_sizes(dir.path(), "a0000aa");
    EXPECT_EQ(saved(10, 10), Sizes{});
}

TEST(ScreenSizes, NothingIsReadFromBadOrForeignFiles) {
    testing::TempDir dir;
    const auto file = dir.path() / ".pellora" / "screens" / "a0000aa.json";
    std::filesystem::create_directories(file.parent_path());
    for (const char* text : {"", "{}", "[1,2]", R"({"start":0,"sizes":[]})", R"({"start":0,"sizes":[[0,0,30]]})",
                             R"({"start":0,"sizes":[[0,70000,30]]})", R"({"start":-1,"sizes":[[0,80,24]]})",
                             R"({"start":0,"sizes":[[0,80]]})"}) {
        testing::write_file(file, text);
        EXPECT_EQ(read_saved_screen_sizes(dir.path(), "a0000aa", 10, 10), Sizes{}) << text;
    }
    // A link planted in place of the folder is never followed.
    std::filesystem::remove_all(dir.path() / ".pellora" / "screens");
    testing::TempDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), dir.path() / ".pellora" / "screens");
    ScreenSizes sizes(dir.path(), "a0000aa", 100, 30);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    EXPECT_EQ(read_saved_screen_sizes(dir.path(), "../a0000aa", 10, 10), Sizes{});
}

}  // namespace
}  // namespace pellora::sessions
