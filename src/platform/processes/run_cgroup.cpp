#include "platform/processes/run_cgroup.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace pellora::platform {
namespace {

// The path of this process's cgroup in the v2 hierarchy ("0::/a/b").
std::optional<std::string> own_cgroup_path() {
    std::ifstream cgroups("/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);)
        if (line.starts_with("0::/")) return line.substr(3);
    return std::nullopt;
}

// Where the v2 hierarchy is mounted, and which of its folders that mount
// shows at its root (mountinfo: id parent dev root point options … - type …).
struct Mounted {
    std::string root;
    std::string point;
};
std::optional<Mounted> cgroup2_mount() {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        auto dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device;
        Mounted mounted;
        if (!(fields >> id >> parent >> device >> mounted.root >> mounted.point)) continue;
        // A name with spaces is written escaped; no cgroup mount needs one.
        if (mounted.root.find('\\') != std::string::npos || mounted.point.find('\\') != std::string::npos) continue;
        return mounted;
    }
    return std::nullopt;
}

bool write_text(const std::string& path, const char* text, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::write(fd, text, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return written;
}

}  // namespace

std::optional<std::string> own_cgroup_folder() {
    auto own = own_cgroup_path();
    auto mounted = cgroup2_mount();
    if (!own || !mounted) return std::nullopt;
    std::string root = mounted->root == "/" ? "" : mounted->root;
    if (!own->starts_with(root + "/") && *own != root) return std::nullopt;  // outside what is mounted here
    std::string below = own->substr(root.size());
    if (below == "/") below.clear();
    return mounted->point + below;
}

std::expected<std::string, int> make_run_cgroup() {
    auto own = own_cgroup_folder();
    if (!own) return std::unexpected(ENOENT);
    static std::atomic<unsigned> made{0};
    std::string folder = *own + "/pellora-run-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    if (::mkdir(folder.c_str(), 0755) != 0) return std::unexpected(errno);
    // Kernels before 5.14 can't kill a cgroup whole.
    if (::access((folder + "/cgroup.kill").c_str(), W_OK) != 0) {
        int error = errno;
        ::rmdir(folder.c_str());
        return std::unexpected(error);
    }
    return folder;
}

void kill_cgroup(const std::string& folder) { (void)write_text(folder + "/cgroup.kill", "1", 1); }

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
