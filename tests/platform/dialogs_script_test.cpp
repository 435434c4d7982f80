/*
 * Takes one ScriptedFileDialogs through a file of answers, where saving and opening draw on the
 * same sequence of lines. A result has two layers: the outer one holds an error, the inner one is
 * empty when the dialog was cancelled. The order of the calls matters, as each answer depends on
 * how many lines went before.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/dialogs_script.hpp"

namespace fs = std::filesystem;
using pellora::platform::FileDialogs;
using pellora::platform::ScriptedFileDialogs;

TEST(ScriptedFileDialogs, EachDialogTakesTheNextLineAndLinesAddedLaterCount) {
    // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
    std::string pattern = (fs::temp_directory_path() / "pellora-dialogs-XXXXXX").string();
    fs::path dir = ::mkdtemp(pattern.data());
    fs::path script = dir / "answers";
    std::ofstream(script) << "/tmp/out.zip\ncancel\nrelative.zip\r\n";

    ScriptedFileDialogs dialogs(script);
    auto saved = dialogs.save_file("team.zip", {"Zip", {"zip"}});
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(**saved, "/tmp/out.zip");
    auto cancelled = dialogs.open_file({"Zip", {"zip"}});
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    auto relative = dialogs.open_file({"Zip", {"zip"}});
    ASSERT_FALSE(relative) << "only a path of this computer is a file";
    EXPECT_EQ(relative.error(), "The chosen location isn’t a file on this computer.");
    auto past_the_end = dialogs.open_file({"Zip", {"zip"}});
    ASSERT_TRUE(past_the_end);
    EXPECT_FALSE(*past_the_end) << "a dialog without a line is cancelled";

    // Appending keeps the three used lines, so this is the fourth.
    std::ofstream(script, std::ios::app) << "/tmp/picked.zip\n";
    auto appended = dialogs.open_file({"Zip", {"zip"}});
    ASSERT_TRUE(appended && *appended);
    EXPECT_EQ(**appended, "/tmp/picked.zip");
    fs::remove_all(dir);
}
