// As root, a command of a conversation that read the web runs as nobody,
// which takes a user namespace whose root is nobody and a mount of the
// session's folder showing root's files as nobody's. The permission policy
// asks where either can't be made; here each is taken away for real, in a
// child process: a file system that has no idmapped mounts (ramfs) under the
// session, in a mount namespace of the child's own, and a syscall filter
// refusing user namespaces, as systems that restrict them do.
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/processes/nobody_view.hpp"
#include "refused_call.hpp"

namespace pellora::platform {
namespace {

namespace fs = std::filesystem;

// What `probe` answers in a child process after `prepare`: 1 for yes, 0 for
// no, 2 where the child couldn't be prepared.
int in_child(const std::function<bool()>& prepare, const std::function<bool()>& probe) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(!prepare() ? 2 : probe() ? 1 : 0);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// A folder of root's alone, removed with what it holds.
struct OwnFolder {
    fs::path path;
    OwnFolder() {
        char pattern[] = "/tmp/pellora-nobody-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
        fs::create_directories(path / "sessions/s1");
    }
    ~OwnFolder() { fs::remove_all(path); }
};

TEST(NobodyView, IsPossibleOnlyWhereNobodysNamespaceAndViewCanBeMade) {
    // The answer is kept per folder: each case has one of its own.
    OwnFolder plain, ramfs, filtered;
    const fs::path session = "sessions/s1";
    // Not as root, the command runs as the person: nothing is needed.
    if (::geteuid() != 0) {
        EXPECT_TRUE(nobody_view_possible(plain.path / session));
        return;
    }
    EXPECT_EQ(nobody_view_root(plain.path / session), plain.path);  // mkdtemp's folder is root's alone
    EXPECT_TRUE(nobody_view_possible(plain.path / session));

    auto on_ramfs = [&] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("ramfs", (ramfs.path / "sessions").c_str(), "ramfs", 0, nullptr) == 0 &&
               fs::create_directories(ramfs.path / session);
    };
    EXPECT_EQ(in_child(on_ramfs, [&] { return nobody_view_possible(ramfs.path / session); }), 0);
    EXPECT_EQ(in_child([] { return true; }, [&] { return nobody_view_possible(ramfs.path / session); }), 1);

    auto no_user_namespaces = [] { return pellora::testing::refuse_call(SYS_unshare, EPERM); };
    EXPECT_EQ(in_child(no_user_namespaces, [&] { return nobody_view_possible(filtered.path / session); }), 0);
}

}  // namespace
}  // namespace pellora::platform
