// The records a start of the app reads lie in the person's data folder,
// where a process of a run may write too: records written there by hand
// end nothing and remove nothing but the app's own runs and their cgroups.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processes/child_reaper.hpp"
#include "platform/processes/mount_table.hpp"
#include "platform/processes/process_table.hpp"
#include "platform/processes/run_records.hpp"
#include "process_escapes.hpp"

using namespace pellora::platform;
using pellora::testing::eventually;
using pellora::testing::proc_text;
namespace fs = std::filesystem;

namespace {

// A program of the person's that is no run of the app's.
struct Program {
    pid_t pid = -1;
    explicit Program(const fs::path& cgroup = {}) {
        char sleep[] = "sleep", time[] = "600";
        char* argv[] = {sleep, time, nullptr};
        if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid = -1;
        if (pid > 0 && !cgroup.empty()) std::ofstream(cgroup / "cgroup.procs") << pid;
    }
    ~Program() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    [[nodiscard]] bool running() const {
        auto entry = read_process(pid);
        return entry && !has_ended(*entry);
    }
};

// A pid no process has any more.
pid_t ended_pid() {
    char truth[] = "true";
    char* argv[] = {truth, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::string boot_id() {
    std::string id = proc_text("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

// A record as this program writes them, naming what the forger chose.
void forge(const fs::path& folder, const std::string& name, pid_t pid, const std::string& cgroup, bool below) {
    auto entry = read_process(pid);
    std::ofstream(folder / (name + ".run")) << "boot " << boot_id() << "\nowner " << ended_pid() << " 1\nprocess " << pid << " "
                                             << (entry ? entry->start_time : 0) << "\nbelow " << (below ? 1 : 0) << "\ncgroup "
                                             << cgroup << "\nabout forged\n";
}

struct Temp {
    fs::path path;
    Temp() {
        std::string pattern = (fs::temp_directory_path() / "pellora-records-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Temp() { fs::remove_all(path); }
};

TEST(RunRecords, RecordsWrittenByHandEndNothingButTheAppsOwnRuns) {
    ASSERT_TRUE(adopt_orphans());
    Temp temp;
    const fs::path records = temp.path / "runs";
    fs::create_directories(records);
    keep_run_records_in(records);

    // A process outside the app, named as a run's init and as the agent.
    Program outside, agent_like;
    forge(records, "outside", outside.pid, "", false);
    forge(records, "agent", agent_like.pid, "", true);
    // The person's empty folder, as a run's cgroup; folders named as runs'
    // cgroups where no cgroup is, as the agent's runs.
    const fs::path empty = temp.path / "empty";
    fs::create_directories(empty);
    forge(records, "folder", ended_pid(), empty.string(), false);
    const fs::path agent_folder = temp.path / "agent";
    const pid_t agent = ended_pid();
    fs::create_directories(agent_folder / ("pellora-run-" + std::to_string(agent) + "-1"));
    forge(records, "below", agent, agent_folder.string(), true);
    // A program in a sibling cgroup of the person's, where one can be made.
    std::optional<fs::path> sibling;
    if (auto own = own_cgroup_folder(); own && ::access(own->c_str(), W_OK) == 0) {
        sibling = *own / ("sibling-" + std::to_string(::getpid()));
        ASSERT_EQ(::mkdir(sibling->c_str(), 0755), 0) << *sibling;
    }
    std::optional<Program> in_sibling;
    if (sibling) {
        in_sibling.emplace(*sibling);
        forge(records, "sibling", in_sibling->pid, sibling->string(), false);
    }
    // A records folder that is a link to another folder of records.
    const fs::path elsewhere = temp.path / "elsewhere";
    fs::create_directories(elsewhere);
    forge(elsewhere, "elsewhere", outside.pid, "", false);

    auto ended = end_runs_left_over();
    keep_run_records_in(temp.path / "linked");
    fs::create_directory_symlink(elsewhere, temp.path / "linked");
    auto ended_through_link = end_runs_left_over();

    EXPECT_TRUE(outside.running()) << "a process outside the app was ended";
    EXPECT_TRUE(agent_like.running()) << "a program that is no agent of the app's was ended";
    EXPECT_TRUE(fs::exists(empty)) << "the person's folder was removed";
    EXPECT_TRUE(fs::exists(agent_folder / ("pellora-run-" + std::to_string(agent) + "-1"))) << "a folder off the cgroup mount was removed";
    if (sibling) {
        EXPECT_TRUE(in_sibling->running()) << "a program in a sibling cgroup was ended";
        EXPECT_TRUE(fs::exists(*sibling)) << "a sibling cgroup was removed";
    }
    EXPECT_TRUE(fs::exists(elsewhere / "elsewhere.run"));
    for (const auto& run : ended) EXPECT_EQ(run.ended, 0u) << run.about;
    EXPECT_TRUE(ended_through_link.empty());

    in_sibling.reset();
    if (sibling) {
        EXPECT_TRUE(eventually([&] { return ::rmdir(sibling->c_str()) == 0; })) << *sibling;
    }
}

}  // namespace
