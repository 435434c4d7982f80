/*
 * Checks the two decisions that guard the plug-ins, without running one: whether a page may call a
 * command, judged by plug-in, command, window and origin together, and whether an address may be
 * opened. Both are tables of cases with the expected answer, and a wrong row is reported without
 * stopping the rows after it.
 */
#include <gtest/gtest.h>

#include "platform/plugins/permissions.hpp"

using namespace pellora::platform;

TEST(Grants, OnlyTheListedCommandsOfLocalPagesInTheMainWindow) {
    struct Case {
        const char* plugin;
        const char* command;
        const char* window;
        PageOrigin origin;
        bool allowed;
    } cases[] = {
        {"store", "save", "main", PageOrigin::local, true},
        {"store", "get_store", "main", PageOrigin::local, true},
        {"sql", "execute", "main", PageOrigin::local, true},
        {"fs", "read_file", "main", PageOrigin::local, true},
        {"fs", "stat", "main", PageOrigin::local, true},
        {"dialog", "open", "main", PageOrigin::local, true},
        {"opener", "reveal_item_in_dir", "main", PageOrigin::local, true},
        {"deep-link", "get_current", "main", PageOrigin::local, true},
        {"process", "restart", "main", PageOrigin::local, true},
        {"updater", "download_and_install", "main", PageOrigin::local, true},
        {"app", "version", "main", PageOrigin::local, true},
        // Narrower than each plug-in could offer.
        {"fs", "write_file", "main", PageOrigin::local, false},
        {"dialog", "save", "main", PageOrigin::local, false},
        {"dialog", "message", "main", PageOrigin::local, false},
        {"process", "exit", "main", PageOrigin::local, false},
        {"deep-link", "register", "main", PageOrigin::local, false},
        {"single-instance", "anything", "main", PageOrigin::local, false},
        // Another window or a remote page gets nothing.
        {"store", "get", "other", PageOrigin::local, false},
        {"store", "get", "main", PageOrigin::remote, false},
        {"store", "get", "mainx", PageOrigin::local, false},
    };
    // The window's name has to match as a whole: "mainx" is refused although it begins with
    // "main".
    for (const auto& c : cases) {
        auto granted = check_grant(c.plugin, c.command, c.window, c.origin);
        EXPECT_EQ(granted.has_value(), c.allowed) << c.plugin << "|" << c.command << " in " << c.window;
    }
}

TEST(Grants, RefusalNamesTheCommand) {
    auto refused = check_grant("fs", "write_file", "main", PageOrigin::local);
    // Stops the test here if the command was granted, because reading the error of a result that
    // holds a value is undefined.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Command plugin:fs|write_file not allowed by ACL");
}

TEST(OpenerScope, OnlyMailTelephoneAndWebAddresses) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/a?b=c", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"mailto:someone@example.com", true},
        {"tel:+441234", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"pellora://auth/callback", false},
        {"ftp://example.com", false},
        {"https://", false},
        {"https://example.com/\nfile:///etc/passwd", false},
        {" https://example.com", false},
        {"", false},
    };
    // A line break within the address or a space before it refuses the whole text, even where it
    // contains an acceptable web address. The empty text is refused too.
    for (const auto& c : cases) EXPECT_EQ(opener_allows_url(c.url), c.allowed) << c.url;
}
