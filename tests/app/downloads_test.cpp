#include "platform/desktop/downloads.hpp"

#include <gtest/gtest.h>

namespace pellora::platform::desktop {
namespace {

// The save dialog's proposal comes from whatever page started the download;
// it is only ever a file name in the folder the dialog shows.
TEST(Downloads, TheSaveDialogProposesAPlainFileNameOfWhatThePageSuggested) {
    const std::string long_name = std::string(250, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9.png";  // é at bytes 250 to 255
    struct Case {
        std::string suggested;
        std::string proposed;
    };
    const Case cases[] = {
        {"plan.pdf", "plan.pdf"},
        {"Kế hoạch tháng 5.pdf", "Kế hoạch tháng 5.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\x\\report.csv", "report.csv"},
        {".hidden", "hidden"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {"line\nbreak\x7F\ttab.txt", "linebreaktab.txt"},
        {"", "download"},
        {"...", "download"},
        {"folder/", "download"},
        {long_name, std::string(250, 'a') + "\xC3\xA9\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(proposed_download_name(c.suggested), c.proposed) << c.suggested;
}

}  // namespace
}  // namespace pellora::platform::desktop
