/*
 * Walks key-value stores through their life: load a file by name, change it in memory, then write
 * it out by save or at exit. The plug-in is called with JSON arguments that name the store by its
 * path, and a store must be loaded before its keys can be read. Checks on the disk between calls
 * show when a change reaches the file. A second plug-in on the same folder stands for the next
 * run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/plugins/store_plugin.hpp"
#include "plugin_test_support.hpp"

using namespace pellora::platform;
using namespace pellora::testing;
using nlohmann::json;
using nlohmann::ordered_json;

TEST(StorePlugin, ChangesStayInMemoryUntilSavedAndSurviveAReload) {
    TempDir dir;
    StorePlugin store(dir.path);
    json file{{"path", "settings.json"}};
    EXPECT_EQ(expect_value(call_plugin(store, "get_store", file)), false);
    EXPECT_FALSE(call_plugin(store, "get", {{"path", "settings.json"}, {"key", "language"}}));  // not loaded
    expect_value(call_plugin(store, "load", file));
    EXPECT_EQ(expect_value(call_plugin(store, "get_store", file)), true);

    expect_value(call_plugin(store, "set", {{"path", "settings.json"}, {"key", "language"}, {"value", "vi"}}));
    expect_value(call_plugin(store, "set", {{"path", "settings.json"}, {"key", "nested"}, {"value", {{"a", {1, 2}}}}}));
    // Two sets have been answered by now, and still no file exists: only a save, or the exit,
    // writes one.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "settings.json"));
    // The parentheses around the expected value keep the commas inside its braces from splitting
    // the macro's arguments.
    EXPECT_EQ(expect_value(call_plugin(store, "get", {{"path", "settings.json"}, {"key", "language"}})),
              (ordered_json{{"exists", true}, {"value", "vi"}}));
    // The exists flag tells a missing key from a key whose stored value is null.
    EXPECT_EQ(expect_value(call_plugin(store, "get", {{"path", "settings.json"}, {"key", "missing"}})),
              (ordered_json{{"exists", false}, {"value", nullptr}}));
    EXPECT_EQ(expect_value(call_plugin(store, "length", file)), 2);
    EXPECT_EQ(expect_value(call_plugin(store, "keys", file)), ordered_json::parse(R"(["language","nested"])"));
    EXPECT_EQ(expect_value(call_plugin(store, "entries", file))[0], ordered_json::parse(R"(["language","vi"])"));

    expect_value(call_plugin(store, "save", file));
    EXPECT_EQ(json::parse(read_file(dir.path / "settings.json")), (json{{"language", "vi"}, {"nested", {{"a", {1, 2}}}}}));

    // reload drops what was not saved.
    EXPECT_EQ(expect_value(call_plugin(store, "delete", {{"path", "settings.json"}, {"key", "language"}})), true);
    // The first delete already took the key from memory, so the second answers false. The file
    // still has it, which is what lets the reload bring it back.
    EXPECT_EQ(expect_value(call_plugin(store, "delete", {{"path", "settings.json"}, {"key", "language"}})), false);
    expect_value(call_plugin(store, "reload", file));
    EXPECT_EQ(expect_value(call_plugin(store, "has", {{"path", "settings.json"}, {"key", "language"}})), true);

    // A new plug-in (the next run) reads the saved file.
    StorePlugin next(dir.path);
    expect_value(call_plugin(next, "load", file));
    EXPECT_EQ(expect_value(call_plugin(next, "values", file)), ordered_json::parse(R"(["vi",{"a":[1,2]}])"));
}

TEST(StorePlugin, ExitSavesOnlyStoresWithUnsavedChanges) {
    TempDir dir;
    {
        StorePlugin store(dir.path);
        expect_value(call_plugin(store, "load", {{"path", "ui-state.json"}}));
        // Loaded but never changed, so the exit must not create a file for it.
        expect_value(call_plugin(store, "load", {{"path", "session.json"}}));
        // Not awaited: the exit must still see this change.
        store.call("set", {{"path", "ui-state.json"}, {"key", "place:u1"}, {"value", "p1"}}, [](PluginAnswer) {});
        store.on_exit();
    }
    EXPECT_EQ(json::parse(read_file(dir.path / "ui-state.json")), (json{{"place:u1", "p1"}}));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "session.json"));
}

TEST(StorePlugin, RefusesPathsOutsideTheDataFolderAndKeepsDamagedFiles) {
    TempDir dir;
    // The data folder doesn't exist yet; the names below are refused for their form alone.
    StorePlugin store(dir.path / "data");
    for (const char* path : {"../settings.json", "a/settings.json", "/etc/passwd", "..", ""}) {
        auto refused = call_plugin(store, "load", {{"path", path}});
        ASSERT_FALSE(refused) << path;
        EXPECT_NE(refused.error().find("plain file name"), std::string::npos) << refused.error();
    }
    // A call without any path fails too, instead of falling back to a default store.
    EXPECT_FALSE(call_plugin(store, "load", json::object()));

    std::filesystem::create_directories(dir.path / "data");
    write_file(dir.path / "data" / "broken.json", "{not json");
    auto broken = call_plugin(store, "load", {{"path", "broken.json"}});
    ASSERT_FALSE(broken);
    // The failed load must leave the damaged text as it was, so that its contents can still be
    // recovered by hand.
    EXPECT_EQ(read_file(dir.path / "data" / "broken.json"), "{not json");
}
