/*
 * Checks path building, atomic writes, run permission and limited reads. The tests that touch the
 * disk use a temporary folder and look at what is left in it, including after a failed write; the
 * two path tests need no folder. Failures come back as error codes, which io_error_value turns
 * into a code and a message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/files.hpp"

namespace fs = std::filesystem;
using namespace pellora::core;

namespace {

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellora-files-XXXXXX";
        root = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const fs::path& path, std::string_view bytes, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        std::ofstream(path, std::ios::binary) << bytes;
        // Setting the mode explicitly keeps the umask of the test process from deciding whether a
        // file is executable.
        fs::permissions(path, perms);
    }
    // Counts direct children, hidden ones too, so a leftover temporary file would raise the
    // number.
    std::size_t entries(const fs::path& folder) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    fs::path root;
};

}  // namespace

TEST(AtomicTempPath, ReplacesTheExtension) {
    struct Case {
        const char* target;
        const char* temp;
    } cases[] = {
        {"/d/answers.json", "/d/answers.tmp-0a1b2c3d"},
        {"/d/config", "/d/config.tmp-0a1b2c3d"},
        {"/d/a.b.json", "/d/a.b.tmp-0a1b2c3d"},
        {"/d/.bashrc", "/d/.bashrc.tmp-0a1b2c3d"},
        {"relative.json", "relative.tmp-0a1b2c3d"},
    };
    // Only the last extension gives way, so "a.b.json" keeps "a.b". The leading dot of ".bashrc"
    // begins the name and is no extension, so the suffix is added to the whole name.
    for (const auto& c : cases) EXPECT_EQ(atomic_temp_path(c.target, "0a1b2c3d"), fs::path(c.temp));
}

TEST_F(TempFolder, AtomicWriteCreatesFoldersAndReplacesWhole) {
    fs::path target = root / "new" / "deeper" / "store.json";
    ASSERT_TRUE(write_file_atomic(target, "{\"v\":1}"));
    // The second text is shorter than the first, so bytes left over from an overwrite in place
    // would show in the read below.
    ASSERT_TRUE(write_file_atomic(target, "{}"));
    EXPECT_EQ(*read_text_file(target), "{}");
    EXPECT_EQ(entries(target.parent_path()), 1u);  // no temporary file left behind
}

TEST_F(TempFolder, AtomicWriteOntoAFolderFailsCleanly) {
    fs::path target = root / "taken.json";
    fs::create_directory(target);
    // A file can't be renamed over a folder, so this write has to fail, and it must still clear
    // away its temporary file.
    auto result = write_file_atomic(target, "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(io_error_value(result.error()).code, "io");
    EXPECT_EQ(entries(root), 1u);  // only the folder itself
}

TEST_F(TempFolder, AtomicWriteReplacesAPlantedLinkInsteadOfFollowingIt) {
    fs::path outside = root / "outside.txt";
    write(outside, "keep me");
    fs::path target = root / "AGENTS.md";
    fs::create_symlink(outside, target);
    // Opening the target for writing would follow the link and change outside.txt; replacing the
    // folder entry leaves that file alone.
    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(*read_text_file(outside), "keep me");
}

TEST_F(TempFolder, RunnableFiles) {
    auto exec = fs::perms::owner_all;
    write(root / "empty-exec", "", exec);
    write(root / "tool", "#!/bin/sh\n", exec);
    write(root / "plain", "data");
    fs::create_directory(root / "folder");
    fs::permissions(root / "folder", fs::perms::owner_all);
    fs::create_symlink(root / "tool", root / "link-to-tool");
    fs::create_symlink(root / "missing", root / "broken");

    struct Case {
        const char* name;
        bool executable;
        bool runnable;
    } cases[] = {
        {"empty-exec", true, false}, {"tool", true, true},      {"plain", false, false},
        {"folder", false, false},    {"link-to-tool", true, true}, {"broken", false, false},
        {"absent", false, false},
    };
    // An empty file with the execute bit is executable but not runnable. The folder has the same
    // bit and is neither, and a link is judged by what it points to, so the broken one fails both.
    for (const auto& c : cases) {
        EXPECT_EQ(is_executable_file(root / c.name), c.executable) << c.name;
        EXPECT_EQ(is_runnable_file(root / c.name), c.runnable) << c.name;
    }
}

TEST_F(TempFolder, ReadTextFileRefusesWhatIsNotUtf8) {
    write(root / "good.txt", "caf\xc3\xa9");
    // A lone 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that never follows.
    write(root / "bad.txt", "caf\xe9");
    EXPECT_EQ(*read_text_file(root / "good.txt"), "café");
    EXPECT_EQ(read_text_file(root / "bad.txt").error(), std::make_error_code(std::errc::illegal_byte_sequence));
    auto missing = read_text_file(root / "missing.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(io_error_value(missing.error()).message, "No such file or directory");
    EXPECT_FALSE(read_text_file(root));  // a folder is not a text file
}

TEST_F(TempFolder, AReadWithALimitStopsPastItAndCallsTheFileTooLarge) {
    write(root / "store.json", "0123456789");
    EXPECT_EQ(*read_text_file(root / "store.json", 10), "0123456789") << "exactly the limit";
    // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
    EXPECT_EQ(read_text_file(root / "store.json", 9).error(), std::make_error_code(std::errc::file_too_large));
    EXPECT_EQ(read_file_bytes(root / "store.json", Links::Refuse, 3).error(),
              std::make_error_code(std::errc::file_too_large));
}

TEST(ProjectDir, AcceptsOnlyPlainIds) {
    std::string max(64, 'a');
    struct Case {
        std::string id;
        bool accepted;
    } cases[] = {
        {"A-b_9", true}, {max, true},      {"", false},         {max + "a", false},
        {"../x", false}, {"a b", false},   {"caf\xc3\xa9", false}, {"a/b", false},
    };
    // 64 characters is the longest accepted id and 65 is refused. Dots and slashes are refused as
    // well, so an accepted id stays one folder name directly under "projects".
    for (const auto& c : cases) {
        auto dir = project_dir("/data", c.id);
        EXPECT_EQ(dir.has_value(), c.accepted) << c.id;
        if (dir) {
            EXPECT_EQ(*dir, fs::path("/data/projects") / c.id);
        }
    }
}
