/*
 * Writes image bytes into temporary folders through write_image_file and checks the path it
 * returns against what is on disk. A taken name is stepped around, and a symbolic link, whether it
 * stands in for a file or for the folder, isn't followed.
 */
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "sessions/images/image_files.hpp"

namespace fs = std::filesystem;
using pellora::sessions::write_image_file;
using pellora::testing::read_file;
using pellora::testing::TempDir;
using pellora::testing::write_file;

namespace {

// Position 0 gives number 1, so position 1 meets cover-2.png, position 2 meets the dangling link
// and position 3 is free again. A taken name keeps its number and gains four hex digits.
TEST(ImageFiles, NamesByPositionAndStepsAroundTakenNames) {
    TempDir dir;
    const fs::path images = dir.path() / "work" / "images";
    write_file(images / "cover-2.png", "kept");
    // A name taken by a link that leads nowhere is taken too, and what the
    // link points at is never made.
    fs::create_symlink(dir.path() / "planted.png", images / "cover-3.png");

    EXPECT_EQ(write_image_file(dir.path(), "cover", 0, "png", "one"), "work/images/cover-1.png");
    auto second = write_image_file(dir.path(), "cover", 1, "png", "two");
    auto third = write_image_file(dir.path(), "cover", 2, "png", "three");
    ASSERT_TRUE(second && third);
    EXPECT_TRUE(std::regex_match(*second, std::regex("work/images/cover-2-[0-9a-f]{4}\\.png"))) << *second;
    EXPECT_TRUE(std::regex_match(*third, std::regex("work/images/cover-3-[0-9a-f]{4}\\.png"))) << *third;
    EXPECT_EQ(write_image_file(dir.path(), "cover", 3, "webp", "four"), "work/images/cover-4.webp");

    EXPECT_EQ(read_file(images / "cover-2.png"), "kept");
    EXPECT_EQ(read_file(dir.path() / *second), "two");
    EXPECT_FALSE(fs::exists(dir.path() / "planted.png"));
    // exists would follow this link and report false, so is_symlink is what shows it was left in
    // place.
    EXPECT_TRUE(fs::is_symlink(images / "cover-3.png"));
}

TEST(ImageFiles, MakesTheFolderButNeverWritesThroughALinkedOne) {
    TempDir dir;
    EXPECT_EQ(write_image_file(dir.path(), "image", 0, "jpg", "x"), "work/images/image-1.jpg");
    EXPECT_EQ(read_file(dir.path() / "work" / "images" / "image-1.jpg"), "x");

    TempDir other;
    const fs::path elsewhere = other.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(other.path() / "work");
    fs::create_symlink(elsewhere, other.path() / "work" / "images");
    // The refusal comes back as an error value, and the empty target folder shows that nothing was
    // written through the link.
    EXPECT_EQ(write_image_file(other.path(), "cover", 0, "png", "x"),
              std::unexpected(std::string("work/images is a symbolic link")));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
