/*
 * Gives a run a cgroup of its own and takes it away again, with whatever still runs in it. Removal
 * goes in rounds: list the folders and their processes, kill, wait for those processes, reap, then
 * remove the folders from the deepest up. A round that fails is repeated until the time is up.
 * Folders that still couldn't be removed can be put in a shared set under a lock, from which a
 * later call tries them again.
 */
#include "platform/processes/run_cgroup.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <charconv>
#include <string_view>
#include <vector>

#include "core/control_file.hpp"
#include "platform/processes/mount_table.hpp"
#include "platform/processes/process_table.hpp"

namespace pellora::platform {
namespace {

// The cgroup's folder and those below it, each before the ones below it,
// with the processes in them, each held by identity.
void collect(const std::string& folder, std::vector<std::string>& folders, std::vector<ProcessHandle>& members) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    folders.push_back(folder);
    // A list that can't be read counts as empty; the folder is still kept for removal.
    const std::string procs = read_kernel_file(folder + "/cgroup.procs").value_or("");
    for (std::string_view rest(procs); !rest.empty();) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        pid_t pid = 0;
        // A process that ends between the listing and the opening of its handle is left out, as
        // there is nothing to wait for.
        if (std::from_chars(line.data(), line.data() + line.size(), pid).ec == std::errc())
            if (auto entry = read_process(pid))
                if (auto handle = ProcessHandle::open(*entry)) members.push_back(std::move(*handle));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    while (dirent* entry = ::readdir(dir))
        if (entry->d_type == DT_DIR && entry->d_name[0] != '.') collect(folder + "/" + entry->d_name, folders, members);
    ::closedir(dir);
}

}  // namespace

std::expected<std::string, int> make_run_cgroup() {
    auto own = own_cgroup_folder();
    if (!own) return std::unexpected(ENOENT);
    static std::atomic<unsigned> made{0};
    // The pid and a counter keep names apart between processes and between runs of one process:
    // process 4242 makes pellora-run-4242-1, then pellora-run-4242-2.
    std::string folder = own->string() + "/pellora-run-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    if (::mkdir(folder.c_str(), 0755) != 0) return std::unexpected(errno);
    // Kernels before 5.14 can't kill a cgroup whole.
    if (::access((folder + "/cgroup.kill").c_str(), W_OK) != 0) {
        // Kept before rmdir, which may change errno.
        int error = errno;
        ::rmdir(folder.c_str());
        return std::unexpected(error);
    }
    return folder;
}

// The result of the write is dropped: remove_cgroup judges by whether the folders can be removed,
// and kills again in its next round.
void kill_cgroup(const std::string& folder) { (void)core::write_existing_file((folder + "/cgroup.kill").c_str(), "1"); }

bool remove_cgroup(const std::string& folder, std::chrono::milliseconds limit, const std::function<void()>& reap) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Listed before the kill, so that there are handles to wait on. A process forked after the
        // listing makes rmdir fail and is found in the next round.
        std::vector<std::string> folders;
        std::vector<ProcessHandle> members;
        collect(folder, folders, members);
        // The folder itself could not be opened, which is taken as already removed.
        if (folders.empty()) return true;
        // The kill reaches the cgroups below too, and is asynchronous: a
        // process leaves its cgroup as it ends.
        kill_cgroup(folder);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Past the deadline the time left is negative and is raised to 0. A limit of 0 therefore
        // still gives one full round, without waiting.
        ProcessHandle::wait_for_all(members, std::max(left, std::chrono::milliseconds(0)));
        if (reap) reap();
        bool removed = true;
        // Backwards, because a parent was listed before its children and a cgroup with others
        // below it can't be removed. One that has gone meanwhile is no failure.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            if (::rmdir(it->c_str()) != 0 && errno != ENOENT) removed = false;
        if (removed) return true;
        if (Clock::now() >= deadline) return false;
        timespec pause{0, 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

namespace {

// Guards left_folders(), which must be touched only while this is held. Both are made at first
// use, so they don't depend on the order in which globals are set up.
std::mutex& left_lock() {
    static std::mutex lock;
    return lock;
}

std::set<std::string>& left_folders() {
    static std::set<std::string> folders;
    return folders;
}

}  // namespace

void remove_cgroup_later(const std::string& folder) {
    std::lock_guard held(left_lock());
    left_folders().insert(folder);
}

// One round for each folder; those that still can't be removed stay in the set for the next call.
// The lock is held throughout, so remove_cgroup_later waits until the round is over.
void remove_cgroups_left() {
    std::lock_guard held(left_lock());
    std::erase_if(left_folders(), [](const std::string& folder) { return remove_cgroup(folder, std::chrono::milliseconds(0)); });
}

}  // namespace pellora::platform
