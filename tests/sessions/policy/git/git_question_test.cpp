// The app's own question to git of which repository a line uses opens
// nothing a repository names beyond its files and the person's settings: no
// terminal (what the person types there reaches their shell), no pipe that
// would hold the decision; and it asks the git the agent's commands run.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "policy/everyday_session.hpp"
#include "policy/policy_fixture.hpp"

using namespace pellora::sessions;
using pellora::testing::detail_of;
using pellora::testing::SetVariable;
using pellora::testing::write_text;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view cant_judge = ", so what git would run there can’t be judged and even its reading commands ask.";

// A terminal as the person's shell tab has one: its reader (the shell) holds
// the terminal's side open, and what they typed waits there to be read.
struct TypedTerminal {
    int typing = -1, reader = -1;
    fs::path path;

    TypedTerminal() {
        typing = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (typing < 0 || ::grantpt(typing) != 0 || ::unlockpt(typing) != 0) return;
        path = ::ptsname(typing);
        reader = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    }
    ~TypedTerminal() {
        if (reader >= 0) ::close(reader);
        if (typing >= 0) ::close(typing);
    }
    bool type(std::string_view line) const {
        return ::write(typing, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // What the reader finds waiting, without waiting itself.
    std::string waiting() const {
        std::string got;
        char buffer[256];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }
};

// A repository whose settings lead git to a terminal or a pipe, as the last
// thing of .git/config or in place of it: the decision on a git line there
// asks at once, the card saying why, and what the person typed stays for
// their shell.
TEST(GitQuestion, WhatARepositoryNamesNeitherReadsATerminalNorHoldsTheDecision) {
    TypedTerminal terminal;
    ASSERT_GE(terminal.reader, 0) << "no terminal could be opened";
    const std::string typed = "git push --force origin main\n";
    struct Row {
        const char* name;
        std::string settings;  // appended to .git/config; "{}" is the place it leads to
        bool replaces;         // .git/config is a link to the place instead
        bool terminal;         // the place is the terminal, else a pipe in the session
        bool from_home;        // the place is named from the home (~/), where a link leads to it
    };
    const Row rows[] = {
        {"an include of the person's shell tab", "[include]\n\tpath = {}\n", false, true, false},
        {"a conditional include of it", "[includeIf \"gitdir:/\"]\n\tpath = {}\n", false, true, false},
        {"settings that are a link to it", "", true, true, false},
        {"an include from the home", "[include]\n\tpath = ~/tab\n", false, true, true},
        {"an include of a pipe", "[include]\n\tpath = {}\n", false, false, false},
        {"settings that are a link to a pipe", "", true, false, false},
        {"a conditional include of a pipe from the home", "[includeIf \"gitdir:/\"]\n\tpath = ~/tab\n", false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pellora::testing::PolicyPlaces places;
        ASSERT_TRUE(pellora::testing::make_repository(places.session, places.temp.path(), pellora::testing::RepositoryMade::ByInit));
        const fs::path home = places.temp.path() / "home", pipe = places.session / "work/settings";
        fs::create_directories(home);
        if (!row.terminal) {
            ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        }
        const fs::path place = row.terminal ? terminal.path : pipe;
        if (row.from_home) fs::create_symlink(place, home / "tab");
        SetVariable set_home("HOME", home.string());
        if (row.replaces) {
            fs::remove(places.session / ".git/config");
            fs::create_symlink(place, places.session / ".git/config");
        }
        std::string settings = row.settings;
        if (auto at = settings.find("{}"); at != std::string::npos) settings.replace(at, 2, place.string());
        if (!row.replaces) std::ofstream(places.session / ".git/config", std::ios::app) << settings;
        ASSERT_TRUE(terminal.type(typed));

        for (bool tainted : {false, true}) {
            SCOPED_TRACE(tainted ? "tainted" : "clean");
            const std::string detail = detail_of(
                pellora::testing::decide_command(places.context(), pellora::testing::policy_state(tainted), "git status"));
            // The pipe as git named it: by its link where it went through one.
            const fs::path named = row.replaces ? places.session / ".git/config" : row.from_home ? home / "tab" : place;
            if (row.terminal) {
                // git can't read its settings there, and stops.
                EXPECT_EQ(detail, "git finds no repository it would use here, or stops with an error, while this check "
                                  "reads the repository at " + (places.session / ".git").string() +
                                  " with its work tree at " + places.session.string() + std::string(cant_judge));
            } else {
                EXPECT_EQ(detail, "git couldn’t say which repository it would use here (it waited on a pipe, " +
                                      named.string() + ", where it expects a file)" + std::string(cant_judge));
            }
        }
        EXPECT_EQ(terminal.waiting(), typed);
    }
}

// The git the agent's commands run is the one asked: another install the
// login shell's PATH finds first (one in ~/.local/bin, which keeps its
// repositories elsewhere) is asked rather than the app's own, under the
// confinement the agent's commands run it with; one where that confinement
// runs nothing (outside the system's folders and the home, as under /tmp)
// can't answer, and says why.
TEST(GitQuestion, TheGitTheAgentsCommandsFindIsAsked) {
    pellora::testing::PolicyPlaces places;
    const fs::path home = places.temp.path() / "home", other = places.temp.path() / "other";
    ASSERT_TRUE(pellora::testing::make_repository(places.session, places.temp.path(), pellora::testing::RepositoryMade::ByInit));
    ASSERT_TRUE(pellora::testing::make_repository(other, places.temp.path(), pellora::testing::RepositoryMade::ByInit));
    ASSERT_TRUE(pellora::testing::executable_script(home / ".local/bin/git",
                                                    "exec /usr/bin/git --git-dir='" + (other / ".git").string() + "' \"$@\""));
    SetVariable set_home("HOME", home.string());
    PolicyContext context = places.context();
    const auto state = pellora::testing::policy_state(false);
    EXPECT_EQ(detail_of(pellora::testing::decide_command(context, state, "git status")), "(allowed)");
    context.command_path = (home / ".local/bin").string() + ":/usr/bin:/bin";
    EXPECT_EQ(detail_of(pellora::testing::decide_command(context, state, "git status")),
              "git would use the repository at " + (other / ".git").string() + " here, where this check reads the "
              "repository at " + (places.session / ".git").string() + std::string(cant_judge));

    const fs::path shared = places.temp.path() / "shared-bin";
    ASSERT_TRUE(pellora::testing::executable_script(shared / "git", "exec /usr/bin/git \"$@\""));
    context.command_path = shared.string() + ":/usr/bin:/bin";
    EXPECT_EQ(detail_of(pellora::testing::decide_command(context, state, "git status")),
              "git couldn’t say which repository it would use here (the git on the agent’s PATH, " +
                  (shared / "git").string() + ", can’t run confined: Permission denied)" + std::string(cant_judge));
}

}  // namespace
