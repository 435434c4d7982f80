#include "platform/processes/run_cgroup.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "core/control_file.hpp"
#include "platform/processes/mount_table.hpp"

namespace pellora::platform {

std::expected<std::string, int> make_run_cgroup() {
    auto own = own_cgroup_folder();
    if (!own) return std::unexpected(ENOENT);
    static std::atomic<unsigned> made{0};
    std::string folder = own->string() + "/pellora-run-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    if (::mkdir(folder.c_str(), 0755) != 0) return std::unexpected(errno);
    // Kernels before 5.14 can't kill a cgroup whole.
    if (::access((folder + "/cgroup.kill").c_str(), W_OK) != 0) {
        int error = errno;
        ::rmdir(folder.c_str());
        return std::unexpected(error);
    }
    return folder;
}

void kill_cgroup(const std::string& folder) { (void)core::write_existing_file((folder + "/cgroup.kill").c_str(), "1"); }

bool remove_cgroup(const std::string& folder) {
    // The kill is asynchronous: the processes leave the cgroup as they end.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return true;
        if (errno != EBUSY) return false;
        kill_cgroup(folder);
        timespec pause{0, 1000000L};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

}  // namespace pellora::platform
