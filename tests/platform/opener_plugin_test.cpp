/*
 * Runs the opener plug-in against a throwaway desktop whose default handler appends the address it
 * is given to a log. Each test builds the desktop first, since the environment must point at it
 * before anything is launched, then calls the plug-in and judges it by its answer and the log. The
 * handler is a separate process, so a test that expects a launch polls the log, and the one that
 * expects none waits a moment before reading it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/plugins/opener_plugin.hpp"
#include "plugin_test_support.hpp"

using namespace pellora::platform;
using namespace pellora::testing;
namespace fs = std::filesystem;

namespace {

// A desktop whose default handler for the given MIME type is a script that
// records the addresses it is given. Each test runs in a process of its own,
// so pointing the XDG folders here before the first GIO call holds.
struct TestDesktop {
    explicit TestDesktop(const std::string& mime_type) {
        fs::create_directories(dir.path / "data" / "applications");
        fs::create_directories(dir.path / "config");
        fs::path handler = dir.path / "handler.sh";
        // The log's path is written into the script because the handler is given only the address.
        // Appending makes a second launch show as a second line instead of hiding it.
        write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + log().string() + "\"\n");
        chmod(handler.c_str(), 0755);
        write_file(dir.path / "data" / "applications" / "recorder.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + handler.string() +
                       " %u\nMimeType=" + mime_type + ";\n");
        write_file(dir.path / "config" / "mimeapps.list",
                   "[Default Applications]\n" + mime_type + "=recorder.desktop\n");
        setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        // This folder is never created, so applications installed on the machine can't be found in
        // place of the recorder.
        setenv("XDG_DATA_DIRS", (dir.path / "none").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DISPLAY");
    }
    fs::path log() const { return dir.path / "opened.log"; }
    std::string wait_for_log() const {
        // Gives the handler up to 100 × 50 ms, about five seconds. If nothing comes, the empty
        // text is returned and the caller's comparison fails.
        for (int i = 0; i < 100 && read_file(log()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_file(log());
    }
    TempDir dir;
};

}  // namespace

TEST(OpenerPlugin, WebAddressesReachTheDesktopsDefaultHandler) {
    TestDesktop desktop("x-scheme-handler/https");
    OpenerPlugin opener;
    expect_value(call_plugin(opener, "open_url", {{"url", "https://example.com/page?a=1&b=2"}}));
    EXPECT_EQ(desktop.wait_for_log(), "https://example.com/page?a=1&b=2\n");
}

TEST(OpenerPlugin, AddressesOutsideTheScopeAreRefusedWithoutLaunching) {
    // The handler takes file addresses, so a launch of the first one would leave a line in the
    // log.
    TestDesktop desktop("x-scheme-handler/file");
    OpenerPlugin opener;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "pellora://auth/callback"}) {
        auto refused = call_plugin(opener, "open_url", {{"url", url}});
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error(), std::string("Not allowed to open the address ") + url + ".");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read_file(desktop.log()), "");
}

TEST(OpenerPlugin, RevealOpensTheFolderWhenNoFileManagerAnswers) {
    TestDesktop desktop("inode/directory");
    setenv("PATH", "/nonexistent", 1);  // no xdg-open: the desktop's folder handler
    fs::create_directories(desktop.dir.path / "photos");
    write_file(desktop.dir.path / "photos" / "a.png", "png");
    OpenerPlugin opener;
    expect_value(call_plugin(opener, "reveal_item_in_dir", {{"path", (desktop.dir.path / "photos" / "a.png").string()}}));
    // GIO hands a local folder to the handler as its path.
    EXPECT_EQ(desktop.wait_for_log(), (desktop.dir.path / "photos").string() + "\n");
    // The folder of this item exists and only the item is missing, which is enough for a refusal.
    EXPECT_FALSE(call_plugin(opener, "reveal_item_in_dir", {{"path", (desktop.dir.path / "gone.png").string()}}));
}
