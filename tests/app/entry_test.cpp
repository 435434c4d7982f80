#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/startup/entry.hpp"
#include "core/random.hpp"

using namespace pellora::app;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() : path(fs::temp_directory_path() / ("pellora-entry-" + pellora::core::random_hex(6))) {
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

void write_script(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

struct ProcessRun {
    int status;
    std::string out;
};

// Runs a shell command line and collects its standard output and exit code.
ProcessRun run(const std::string& command) {
    ProcessRun result{-1, ""};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

TEST(Entry, FileStemDropsFolderAndLastExtension) {
    EXPECT_EQ(file_stem("pellora"), "pellora");
    EXPECT_EQ(file_stem("/a/b/pellora"), "pellora");
    EXPECT_EQ(file_stem("pellora.sh"), "pellora");
    EXPECT_EQ(file_stem("x/pellora.tar.gz"), "pellora.tar");
    EXPECT_EQ(file_stem(".pellora"), ".pellora");
    EXPECT_EQ(file_stem("pellora-cli"), "pellora-cli");
}

TEST(Entry, CommandModeNeedsBothVariablesAndAPelloraNameOrLink) {
    TempDir dir;
    fs::path real = dir.path / "pellora";
    std::ofstream(real) << "x";
    fs::path link = dir.path / "bin" / "pellora";
    fs::create_directories(link.parent_path());
    fs::create_symlink(real, link);
    fs::path other_link = dir.path / "bin" / "pellora-agent";
    fs::create_symlink(real, other_link);
    std::string missing = (dir.path / "gone" / "pellora").string();
    std::string real_text = real.string(), link_text = link.string(), other_text = other_link.string();

    struct Case {
        bool url, token;
        std::optional<std::string_view> argv0;
        Mode mode;
    };
    const Case cases[] = {
        {true, true, "pellora", Mode::Command},
        {true, true, "pellora.sh", Mode::Command},
        {true, true, link_text, Mode::Command},
        {true, true, real_text, Mode::Desktop},
        {true, true, missing, Mode::Desktop},
        {true, true, other_text, Mode::Desktop},
        {true, true, "Pellora", Mode::Desktop},
        {true, true, ".pellora", Mode::Desktop},
        {true, true, std::nullopt, Mode::Desktop},
        {true, false, "pellora", Mode::Desktop},
        {false, true, "pellora", Mode::Desktop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_mode({c.url, c.token, c.argv0}), c.mode) << c.argv0.value_or("(none)");
}

// The built executable, started through a link named pellora from a session
// terminal, hands its arguments to the backend command line and exits with
// its status, without opening a window (no display is set here).
TEST(Entry, CommandModeRunsTheBackendCommandLineInItsPlace) {
    TempDir dir;
    // The program alone in a folder: the build's pellora-cli beside it would
    // take the hand-over this test follows along PATH.
    fs::path built = fs::path(PELLORA_BINARY_DIR) / "src" / "pellora";
    fs::path exe = dir.path / "app" / "pellora";
    fs::create_directories(exe.parent_path());
    std::error_code linked;
    fs::create_hard_link(built, exe, linked);
    if (linked) fs::copy_file(built, exe);
    fs::path link = dir.path / "pellora";
    fs::create_symlink(exe, link);
    fs::path tools = dir.path / "tools";
    fs::create_directories(tools);
    std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY PELLORA_PANEL_URL= PELLORA_AGENT_TOKEN=t PATH=" +
                      tools.string() + ":/usr/bin:/bin ";

    // The backend command line is the first `pellora` on PATH that is not
    // this program itself.
    write_script(tools / "pellora", "printf 'args:%s|' \"$@\"; exit 3");
    ProcessRun ok = run(env + link.string() + " content list 'two words' 2>&1");
    EXPECT_EQ(ok.status, 3);
    EXPECT_EQ(ok.out, "args:content|args:list|args:two words|");

    write_script(tools / "pellora", "kill -9 $$");
    EXPECT_EQ(run(env + link.string() + " x 2>&1").status, 1);

    std::ofstream(tools / "pellora") << "#!/nonexistent/interpreter\n";
    ProcessRun broken = run(env + link.string() + " x 2>&1");
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "error: Couldn’t run the pellora CLI: No such file or directory (internal)\n");

    fs::remove(tools / "pellora");
    ProcessRun missing = run(env + link.string() + " x 2>&1");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.out.find("isn't a session command, and this build of the app has no pellora CLI"), std::string::npos);

    // By its real path, the same environment starts the desktop application,
    // which can't open a display here.
    EXPECT_EQ(run(env + exe.string() + " 2>&1").status, 101);
}
