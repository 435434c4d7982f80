// What writes cut short leave beside the stores, cleared at start-up, and
// everything else left alone.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/startup/temp_litter.hpp"
#include "core/files.hpp"
#include "core/random.hpp"

using namespace pellora;
namespace fs = std::filesystem;

namespace {

// A fresh folder for each test. Six random bytes or digits in the name keep runs side by side
// apart, and the destructor removes the whole tree even when an assertion ends the test early.
class TempDir {
public:
    TempDir() : path(fs::temp_directory_path() / ("pellora-litter-" + core::random_hex(6))) { fs::create_directories(path); }
    ~TempDir() {
        // The overload with an error code doesn't throw on a failed removal, which inside a
        // destructor would end the test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A file last written `age_seconds` ago.
void leave(const fs::path& path, long age_seconds) {
    // An ofstream makes no folders, so the parent has to exist first. If the file couldn't be
    // written, the time change below fails and reports the path.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "partial";
    // Access and modification time both move back, so 120 puts the last write two minutes ago. It
    // comes after the write, which would set the time to now again.
    timespec times[2] = {{std::time(nullptr) - age_seconds, 0}, {std::time(nullptr) - age_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A name counts when a non-empty stem is followed by ".tmp-" and exactly eight lowercase hex
// digits. The refused ones include seven digits, nine digits, capitals, no stem, and an underscore
// for the dash.
TEST(TempLitter, NamesOfTheAtomicWriter) {
    EXPECT_TRUE(core::is_atomic_temp_name(core::atomic_temp_path("answers.json", "0a1b2c3d").filename().string()));
    EXPECT_TRUE(core::is_atomic_temp_name("config.tmp-ffffffff"));
    for (const char* other : {"config.tmp-fffffff", "config.tmp-FFFFFFFF", "config.tmp-0a1b2c3d4", ".tmp-0a1b2c3d",
                              "config.tmp_0a1b2c3d", "config.json", "notes.tmp"})
        EXPECT_FALSE(core::is_atomic_temp_name(other)) << other;
}

TEST(TempLitter, OldTemporaryFilesOfOursGoAndNothingElse) {
    TempDir dir;
    const fs::path data = dir.path / "data";
    const fs::path session = data / "sessions" / "s0123456789ab";
    // Place matters as well as name: at the top of a session only the AGENTS and CLAUDE stems
    // appear here, while "draft" with the same ending is kept below. The sign-in file has its own
    // form, twelve hex digits before ".tmp".
    const fs::path old_ones[] = {
        data / "providers.tmp-0a1b2c3d",
        data / "settings.tmp-00000000",
        data / "agent" / "config.tmp-1a2b3c4d",
        data / "projects" / "p1" / "AGENTS.tmp-2b3c4d5e",
        session / ".pellora" / "session.tmp-3c4d5e6f",
        session / ".pellora" / "skills.tmp-4d5e6f70",
        session / "AGENTS.tmp-5e6f7081",
        session / "CLAUDE.tmp-6f708192",
        data / "agent-auth" / "s0123456789ab" / "credentials.json.0123456789ab.tmp",
    };
    // These are as old as the ones that go, so age can't be what saves them. The last has ten
    // digits where the writer's form has twelve.
    const fs::path kept[] = {
        data / "providers.json",
        data / "notes.tmp",
        session / ".pellora" / "session.json",
        session / "draft.tmp-0a1b2c3d",                         // an agent's file at the session's top
        session / "work" / "page.tmp-0a1b2c3d",                 // an agent's file in its work
        data / "projects" / "p1" / "shared" / "x.tmp-0a1b2c3d",  // the agents' shared folder
        data / "agent-auth" / "s0123456789ab" / "credentials.json",
        data / "agent-auth" / "s0123456789ab" / "credentials.json.0123456789.tmp",
    };
    for (const auto& path : old_ones) leave(path, 120);
    for (const auto& path : kept) leave(path, 120);
    leave(data / "store.tmp-7f8091a2", 5);  // a write of a moment ago may still be going on
    // A folder with a matching name stays, since only files are litter here.
    fs::create_directories(data / "folder.tmp-8091a2b3");
    // The target is old and has a matching name, so it would go if a link were followed to it.
    leave(dir.path / "outside" / "target.tmp-91a2b3c4", 120);
    fs::create_symlink(dir.path / "outside" / "target.tmp-91a2b3c4", data / "link.tmp-91a2b3c4");
    // Two more ways out of the data folder: a session that is itself a link, and a real session
    // whose .pellora is one.
    fs::create_symlink(dir.path / "outside", data / "sessions" / "s00000000000a");
    fs::create_directories(data / "sessions" / "s00000000000b");
    fs::create_symlink(dir.path / "outside", data / "sessions" / "s00000000000b" / ".pellora");

    app::remove_temporary_litter(data);

    // symlink_status looks at the name itself, so a dangling link left behind would still count as
    // existing.
    for (const auto& path : old_ones) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_TRUE(fs::exists(data / "store.tmp-7f8091a2"));
    EXPECT_TRUE(fs::is_directory(data / "folder.tmp-8091a2b3"));
    EXPECT_TRUE(fs::is_symlink(data / "link.tmp-91a2b3c4"));
    EXPECT_TRUE(fs::exists(dir.path / "outside" / "target.tmp-91a2b3c4")) << "nothing is followed out of the data folder";
}

// Skill installs and configuration imports cut short leave staging folders
// (with the new copy being written, or the old one being removed); the next
// start removes them whatever their age, and follows no link.
TEST(TempLitter, StagingFoldersOfInstallsCutShortGo) {
    TempDir dir;
    const fs::path data = dir.path / "data";
    const fs::path personal = data / "agent" / "skills";
    const fs::path project = data / "projects" / "p1" / "skills";
    // The file lies two levels down, so removal has to take the whole tree, and age 0 shows that
    // no waiting time applies to staging folders.
    for (const auto& staging : {personal / ".install-brief-0a1b2c3d", project / ".install-post-1a2b3c4d",
                                project / ".old-post-2b3c4d5e"})
        leave(staging / "notes" / "part.txt", 0);
    leave(personal / "brief" / "SKILL.md", 0);
    leave(dir.path / "outside" / "kept.txt", 0);
    fs::create_symlink(dir.path / "outside", project / ".install-link-3c4d5e6f");
    // A link inside a staging folder must go with it, without the recursive removal descending
    // into what it points to.
    fs::create_symlink(dir.path / "outside", personal / ".install-brief-0a1b2c3d" / "notes" / "link");

    app::remove_temporary_litter(data);

    // Iterating throws if the folder is gone, so this also checks that the skills folders
    // themselves survive.
    auto names = [](const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
        return out;
    };
    EXPECT_EQ(names(personal), std::vector<std::string>{"brief"});
    EXPECT_EQ(names(project), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dir.path / "outside" / "kept.txt")) << "a link is removed, never followed";
}

}  // namespace
