// The gitlinks of an index, read as git reads the file, in each form git
// writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "policy/everyday_session.hpp"
#include "fixture.hpp"
#include "sessions/policy/git/git_index.hpp"

using namespace pellora::sessions;
using pellora::testing::quoted;
using pellora::testing::shell;
namespace fs = std::filesystem;

namespace {

// What git itself lists as gitlinks of the repository's index.
std::set<std::string> gitlinks_git_lists(const fs::path& repository, const fs::path& scratch) {
    // In `ls-files -s` a line reads mode, object id, stage, path, and 160000 is the mode of a
    // gitlink, so awk's fourth field is the path. This works because the paths used here hold no
    // blanks.
    fs::path out = scratch / "listed";
    EXPECT_TRUE(shell("git -C " + quoted(repository) + " ls-files -s | awk '$1 == \"160000\" {print $4}' > " + quoted(out)));
    std::ifstream in(out);
    std::set<std::string> paths;
    for (std::string line; std::getline(in, line);) paths.insert(line);
    return paths;
}

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GitIndex, GitlinksAreReadInEveryFormGitWrites) {
    struct Row {
        const char* form;
        const char* init;      // options of git init
        const char* reshape;   // run in the repository once its gitlinks are in
        // The length of an object id in the index: 20 bytes for SHA-1, 32 for SHA-256. The reader
        // is told it and would misplace the fields after an id if it were wrong.
        std::size_t hash_bytes;
    };
    // An index entry has 12 bits for its path's length, so 4095 stands for "that or longer". At
    // 5000 the reader has to look for the closing zero byte instead.
    const std::string long_path = std::string(5000, 'p');
    const Row rows[] = {
        {"version 2", "", "true", 20},
        {"version 3, an entry with extended flags", "", "git update-index --skip-worktree a.txt", 20},
        {"version 4, paths written as what differs", "", "git update-index --index-version 4", 20},
        {"object ids of SHA-256", "--object-format=sha256", "true", 32},
        {"a split index, its shared part and what came after",
         "", "git update-index --split-index && git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),later",
         20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.form);
        pellora::testing::TempDir temp;
        fs::path repository = temp.path() / "r";
        std::string commit = "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -qm one";
        // The commit comes first because the gitlinks take their id from HEAD. `--cacheinfo`
        // writes entries without looking for files, so neither the modules nor the 5000-letter
        // name need exist on disk.
        ASSERT_TRUE(shell("git init -q " + std::string(row.init) + " " + quoted(repository) + " && cd " +
                          quoted(repository) + " && echo a > a.txt && git add a.txt && " + commit +
                          " && for p in lib deep/er/module " + long_path +
                          "; do git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),$p; done && " + row.reshape));
        auto expected = gitlinks_git_lists(repository, temp.path());
        // Three gitlinks come from the loop, and the split index adds "later" as a fourth. Without
        // this count, two empty lists would compare as equal.
        ASSERT_EQ(expected.size(), std::string_view(row.reshape).find("later") != std::string_view::npos ? 4u : 3u);
        auto read = index_gitlinks(repository / ".git", row.hash_bytes);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(std::set<std::string>(read->begin(), read->end()), expected);
    }
}

// Without an index there is nothing to enter; bytes git would refuse, or a
// gitlink the split index's bitmaps alone could place, can't be read.
TEST(GitIndex, WhatCantBeReadAsGitReadsItIsTold) {
    pellora::testing::TempDir temp;
    fs::path repository = temp.path() / "r";
    ASSERT_TRUE(shell("git init -q " + quoted(repository) + " && cd " + quoted(repository) +
                      " && echo a > a.txt && git add a.txt"));
    // A folder with no index gives an empty list, not nullopt: "no gitlinks" and "can't be read"
    // are different answers.
    EXPECT_EQ(index_gitlinks(repository / "none", 20), std::vector<std::string>{});
    std::string whole = bytes_of(repository / ".git/index");
    ASSERT_TRUE(read_index_links(whole, 20).has_value());
    // Thirty bytes take away the 20-byte checksum at the end and ten bytes of what stands before
    // it.
    EXPECT_FALSE(read_index_links(whole.substr(0, whole.size() - 30), 20).has_value()) << "cut short";
    // Bytes 4 to 7 are the version, highest byte first. Three are kept and the last becomes 7, so
    // only the version changes.
    EXPECT_FALSE(read_index_links("DIRC" + whole.substr(4, 3) + '\x07' + whole.substr(8), 20).has_value())
        << "a version git doesn't know";
    EXPECT_FALSE(read_index_links(whole, 32).has_value()) << "read with the other hash's length";

    // Splitting moves a.txt into the shared file. Replacing it then leaves an entry without its
    // name in the index itself, and a bitmap says which shared entry it stands for.
    ASSERT_TRUE(shell("cd " + quoted(repository) + " && git update-index --split-index && " +
                      "git update-index --cacheinfo 160000,1234567890123456789012345678901234567890,a.txt"));
    EXPECT_FALSE(index_gitlinks(repository / ".git", 20).has_value()) << "a shared entry replaced by a gitlink";
}

}  // namespace
