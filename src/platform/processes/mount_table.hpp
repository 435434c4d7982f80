#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::platform {

// One mount this process sees, as /proc/self/mountinfo tells it.
struct Mount {
    std::filesystem::path root;   // the folder of its file system mounted here
    std::filesystem::path point;  // where it is mounted
    std::string type;             // "devpts", "cgroup", …
    std::string options;          // the file system's own options ("rw,memory")
};

[[nodiscard]] std::vector<Mount> read_mounts();

// This process's own folder in a mounted cgroup hierarchy: cgroup v2's for
// an empty `controller`, else that of cgroup v1's hierarchy with that
// controller ("memory"). Nothing where the hierarchy isn't mounted here or
// the folder lies outside what its mount shows.
[[nodiscard]] std::optional<std::filesystem::path> own_cgroup_folder(std::string_view controller = {});
// Another process's folder in the cgroup v2 hierarchy.
[[nodiscard]] std::optional<std::filesystem::path> cgroup_folder_of(pid_t pid);

}  // namespace pellora::platform
