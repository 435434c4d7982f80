#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/startup/managed_state.hpp"
#include "app/startup/setup.hpp"
#include "core/random.hpp"
#include "sessions/session_runtime.hpp"

using namespace pellora::app;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() : path(fs::temp_directory_path() / ("pellora-setup-" + pellora::core::random_hex(6))) {
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

}  // namespace

TEST(Setup, DataFolderFollowsOverrideThenXdgThenHome) {
    EXPECT_EQ(*resolve_data_dir({"/t/data", "/x", "/h"}), fs::path("/t/data"));
    EXPECT_EQ(*resolve_data_dir({nullptr, "/x", "/h"}), fs::path("/x/com.pellora.app"));
    EXPECT_EQ(*resolve_data_dir({"", "relative", "/h"}), fs::path("/h/.local/share/com.pellora.app"));
    EXPECT_FALSE(resolve_data_dir({nullptr, nullptr, nullptr}));
}

TEST(Setup, CliLinkIsCreatedKeptAndReplaced) {
    TempDir dir;
    fs::path bin = dir.path / "data" / "bin", link = bin / "pellora";
    fs::path exe = dir.path / "app" / "pellora", moved = dir.path / "moved" / "pellora";

    EXPECT_EQ(install_cli_link(bin, exe), std::nullopt);
    EXPECT_EQ(fs::read_symlink(link), exe);

    struct stat before {};
    ::lstat(link.c_str(), &before);
    EXPECT_EQ(install_cli_link(bin, exe), std::nullopt);
    struct stat after {};
    ::lstat(link.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "a correct link is left alone";

    EXPECT_EQ(install_cli_link(bin, moved), std::nullopt);
    EXPECT_EQ(fs::read_symlink(link), moved);

    fs::remove(link);
    std::ofstream(link) << "not a link";
    EXPECT_EQ(install_cli_link(bin, exe), std::nullopt);
    EXPECT_EQ(fs::read_symlink(link), exe);

    EXPECT_TRUE(install_cli_link(bin, std::nullopt).has_value());
}

TEST(Setup, SkillsFolderIsTakenBesideTheExecutableOnlyWhenItIsAFolder) {
    TempDir dir;
    fs::path exe = dir.path / "pellora";
    EXPECT_EQ(find_skills_dir(exe), std::nullopt);
    fs::create_directories(dir.path / "resources");
    std::ofstream(dir.path / "resources" / "skills") << "a file";
    EXPECT_EQ(find_skills_dir(exe), std::nullopt);
    fs::remove(dir.path / "resources" / "skills");
    fs::create_directories(dir.path / "resources" / "skills");
    EXPECT_EQ(find_skills_dir(exe), dir.path / "resources" / "skills");
    EXPECT_EQ(find_skills_dir(std::nullopt), std::nullopt);
}

// Agents started before any session command gave an address still learn the
// backend's: the runtime starts with the configured one.
TEST(Setup, TheRuntimeStartsWithTheConfiguredBackendAddress) {
    TempDir dir;
    const char* old_base = std::getenv("PELLORA_API_BASE");
    std::string saved_base = old_base ? old_base : "";
    ::setenv("PELLORA_DATA_DIR", dir.path.c_str(), 1);
    ::setenv("PELLORA_API_BASE", "http://127.0.0.1:4321", 1);
    const std::string configured = default_api_base();
    ManagedState state;
    ASSERT_TRUE(setup_app(state, nullptr));
    ::unsetenv("PELLORA_DATA_DIR");
    if (old_base) ::setenv("PELLORA_API_BASE", saved_base.c_str(), 1);
    else ::unsetenv("PELLORA_API_BASE");
    ASSERT_TRUE(state.rt());
    EXPECT_EQ(state.rt()->api_base(), configured);
}

// A start followed at once by an exit, in a process of its own: what the
// start-up hook left running (here the leftover studio scan, which asks `ps`
// about each session's record) has ended once the hook's records have, so
// the exit neither aborts under it nor leaves it half done.
TEST(Setup, WhatTheStartLeftRunningEndsBeforeTheProcess) {
    TempDir dir;
    constexpr int sessions = 3;
    auto record = [&](int i) {
        char id[14];
        std::snprintf(id, sizeof id, "s%012x", i);
        return dir.path / "sessions" / id / ".pellora" / "studio.json";
    };
    // Each names a running process that is no studio: the scan asks `ps`
    // about it, leaves it alone and removes the record.
    for (int i = 0; i < sessions; ++i) {
        fs::create_directories(record(i).parent_path());
        std::ofstream(record(i)) << R"({"pid":)" << ::getpid() << "}";
    }
    auto start_then_exit = [&] {
        ::setenv("PELLORA_DATA_DIR", dir.path.c_str(), 1);
        {
            ManagedState state;
            if (!setup_app(state, nullptr)) std::_Exit(2);
        }
        int left = 0;
        for (int i = 0; i < sessions; ++i) left += fs::exists(record(i));
        std::fprintf(stderr, "%d studio records the scan had not reached\n", left);
        // This process's own copy of the folder (it ran the test from its start).
        std::error_code ignored;
        fs::remove_all(dir.path, ignored);
        std::exit(left == 0 ? 0 : 1);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_then_exit(), ::testing::ExitedWithCode(0), "");
}
