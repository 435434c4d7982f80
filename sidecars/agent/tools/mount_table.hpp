#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pellora::agent {

// One mount this process sees, as /proc/self/mountinfo tells it.
struct Mount {
    std::filesystem::path root;   // the folder of its file system mounted here
    std::filesystem::path point;  // where it is mounted
    std::string type;             // "devpts", "cgroup", …
    std::string options;          // the file system's own options ("rw,memory")
};

[[nodiscard]] std::vector<Mount> read_mounts();

}  // namespace pellora::agent
