// Starting a program on a pseudo-terminal: what the program finds around it
// (session, controlling terminal, streams, environment, folder, signals,
// descriptors) and how a program that cannot be started is reported.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/processes/pty.hpp"

using namespace pellora::platform;
namespace fs = std::filesystem;

namespace {

// Everything the program wrote until it ended, with its end.
struct Finished {
    std::string output;
    ChildExit exit;
};

Finished run_to_end(const PtyCommand& command) {
    auto pty = Pty::spawn(command);
    EXPECT_TRUE(pty.has_value()) << pty.error().message();
    // The expectation above only records the failure and carries on, so this return keeps the
    // missing terminal from being used.
    if (!pty) return {};
    Finished done;
    char buffer[512];
    for (;;) {
        auto got = (*pty)->read(buffer, sizeof buffer);
        // An error ends the output just as zero bytes do: on Linux, reading a terminal's master
        // side gives EIO once the other side is closed.
        if (!got || *got == 0) break;
        done.output.append(buffer, *got);
    }
    // The output can end slightly before the program can be waited for, so its end is polled for.
    // There is no time limit: a program that closes its streams and runs on keeps the test here.
    for (;;) {
        if (auto exit = (*pty)->try_wait()) {
            done.exit = *exit;
            return done;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellora-pty-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, so it needs a text it may change. The path
        // copies the result before that text goes away.
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

}  // namespace

TEST(Pty, TheProgramLeadsItsOwnSessionWithTheTerminalAsControllingOneOnEveryStream) {
    // Fields 5 to 7 of the stat line: process group, session, terminal.
    auto done = run_to_end({.program = "/bin/sh",
                            .args = {"-c", "read -r pid name state ppid group session tty rest < /proc/$$/stat; "
                                           "echo \"$$ $group $session $tty\"; "
                                           "for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done; tty"},
                            .env = {"PATH=/usr/bin:/bin"},
                            .cwd = "/"});
    EXPECT_EQ(done.exit.code, 0);
    std::istringstream lines(done.output);
    std::string pid, group, session, tty_number;
    // Extraction skips all white space, so the carriage returns the terminal puts before line ends
    // don't get into the values.
    lines >> pid >> group >> session >> tty_number;
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);
    // The kernel shows 0 here for a process without a controlling terminal.
    EXPECT_NE(tty_number, "0");
    std::string streams[3], controlling;
    for (auto& stream : streams) lines >> stream;
    lines >> controlling;
    EXPECT_TRUE(controlling.starts_with("/dev/pts/")) << done.output;
    for (const auto& stream : streams) EXPECT_EQ(stream, controlling);
}

TEST(Pty, TheProgramGetsExactlyItsEnvironmentFolderAndSize) {
    TempFolder folder;
    auto done = run_to_end({.program = "/bin/sh",
                            .args = {"-c", "pwd -P; stty size; /usr/bin/env"},
                            .env = {"PATH=/usr/bin:/bin", "GREETING=hello there"},
                            .cwd = folder.path,
                            .cols = 77,
                            .rows = 21});
    EXPECT_EQ(done.exit.code, 0);
    // `pwd -P` prints the path with symbolic links resolved, so the expected one is resolved too,
    // in case the temporary folder is reached through a link.
    std::string expected_folder = fs::canonical(folder.path).string();
    EXPECT_EQ(done.output.substr(0, done.output.find('\r')), expected_folder);
    // stty prints rows before columns, so 77 columns and 21 rows read "21 77". The terminal turns
    // each line end into "\r\n".
    EXPECT_NE(done.output.find("\r\n21 77\r\n"), std::string::npos) << done.output;
    // The shell adds its own PWD; nothing of this process's environment comes through.
    EXPECT_NE(done.output.find("GREETING=hello there\r\n"), std::string::npos) << done.output;
    EXPECT_EQ(done.output.find("HOME="), std::string::npos) << done.output;
}

TEST(Pty, TheProgramStartsWithNoSignalHeldOrIgnoredAndNoneOfOurDescriptors) {
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // Blocked and ignored signals both pass through fork and exec, unlike handlers, which exec
    // resets. One of each is set here so that a spawn that didn't clear them would show.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
    struct sigaction ignore {}, kept {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &kept), 0);
    int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec, as another thread might
    ASSERT_GE(leaked, 0);

    auto done = run_to_end({.program = "/bin/sh",
                            // grep reads its own: the shell holds every signal for a
                            // moment whenever it starts a command, and a look at it
                            // then would see that.
                            .args = {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status; ls /proc/$$/fd | tr '\\n' ' '"},
                            .env = {"PATH=/usr/bin:/bin"},
                            .cwd = "/"});

    ::close(leaked);
    ::sigaction(SIGUSR2, &kept, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Each signal is one bit of the mask, counted from signal 1. Where SIGUSR1 is 10 and SIGUSR2
    // is 12, as on x86 and ARM, a leftover would read ...0200 here or ...0800 in the next line.
    EXPECT_NE(done.output.find("SigBlk:\t0000000000000000"), std::string::npos) << done.output;
    EXPECT_NE(done.output.find("SigIgn:\t0000000000000000"), std::string::npos) << done.output;
    EXPECT_NE(done.output.find("0 1 2 "), std::string::npos) << done.output;
    // The spaces on both sides make the number match as a whole: a leaked 3 is not found in "13".
    EXPECT_EQ(done.output.find(" " + std::to_string(leaked) + " "), std::string::npos) << done.output;
}

TEST(Pty, AProgramThatCannotBeStartedIsReportedWithTheSystemsReasonAndLeavesNoChild) {
    TempFolder folder;
    // A file without any execute bit can't be executed even by root, so this case gives EACCES
    // whoever runs the tests.
    const fs::path not_executable = folder.path / "notes.txt";
    std::ofstream(not_executable) << "echo hi\n";
    ::chmod(not_executable.c_str(), 0644);
    struct Case {
        const char* what;
        PtyCommand command;
        int error;
    } cases[] = {
        {"a missing program", {.program = folder.path / "missing", .env = {}, .cwd = "/"}, ENOENT},
        {"a file that is not executable", {.program = not_executable, .env = {}, .cwd = "/"}, EACCES},
        {"a missing folder", {.program = "/bin/true", .env = {}, .cwd = folder.path / "gone"}, ENOENT},
    };
    // The failure has to come from spawn itself, not as the exit code of a child. In the last case
    // the program exists, so ENOENT can only be about the folder.
    for (const auto& each : cases) {
        auto pty = Pty::spawn(each.command);
        ASSERT_FALSE(pty.has_value()) << each.what;
        EXPECT_EQ(pty.error().value(), each.error) << each.what << ": " << pty.error().message();
    }
    // Each failed child was reaped before the failure was answered.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means this process has no children at all. A child still running would have made
    // waitpid answer 0, and one ended but not reaped its process number.
    EXPECT_EQ(errno, ECHILD);
}
