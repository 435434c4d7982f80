#include "platform/processes/mount_table.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

namespace pellora::platform {
namespace {

// A path as mountinfo writes it: space, tab, line feed and backslash as
// octal escapes.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        bool octal = text[at] == '\\' && at + 3 < text.size() &&
                     std::all_of(text.begin() + at + 1, text.begin() + at + 4, [](char c) { return c >= '0' && c <= '7'; });
        if (!octal) {
            out.push_back(text[at]);
            continue;
        }
        out.push_back(static_cast<char>(((text[at + 1] - '0') << 6) | ((text[at + 2] - '0') << 3) | (text[at + 3] - '0')));
        at += 3;
    }
    return out;
}

// Whether a comma-separated list ("rw,memory") holds the word; the empty
// list holds the empty word (cgroup v2's line in /proc/self/cgroup).
bool lists(std::string_view list, std::string_view word) {
    for (;;) {
        auto comma = list.find(',');
        if (list.substr(0, comma) == word) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

// The path of this process's cgroup in the hierarchy of `controller`, as
// /proc/<pid>/cgroup gives it ("4:memory:/a/b", "0::/a/b").
std::optional<std::filesystem::path> cgroup_path_of(const std::string& pid, std::string_view controller) {
    std::ifstream cgroups("/proc/" + pid + "/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        auto first = line.find(':');
        auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        if (lists(std::string_view(line).substr(first + 1, second - first - 1), controller)) return line.substr(second + 1);
    }
    return std::nullopt;
}

}  // namespace

std::vector<Mount> read_mounts() {
    std::vector<Mount> out;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        // id parent device root point options [optional fields…] - type source super-options
        std::istringstream fields(line);
        std::string skip, root, point, word;
        fields >> skip >> skip >> skip >> root >> point;
        while (fields >> word && word != "-") {
        }
        Mount mount{unescape(root), unescape(point), {}, {}};
        if (!(fields >> mount.type >> skip >> mount.options)) continue;
        out.push_back(std::move(mount));
    }
    return out;
}

namespace {

// The cgroup folder of the process /proc/<pid> names ("self" for this one).
std::optional<std::filesystem::path> cgroup_folder_in(const std::string& pid, std::string_view controller) {
    auto own = cgroup_path_of(pid, controller);
    if (!own) return std::nullopt;
    for (const Mount& mount : read_mounts()) {
        if (controller.empty() ? mount.type != "cgroup2" : mount.type != "cgroup" || !lists(mount.options, controller))
            continue;
        auto relative = own->lexically_relative(mount.root);
        if (relative.empty() || *relative.begin() == "..") continue;
        return relative == "." ? mount.point : (mount.point / relative).lexically_normal();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> own_cgroup_folder(std::string_view controller) {
    return cgroup_folder_in("self", controller);
}

std::optional<std::filesystem::path> cgroup_folder_of(pid_t pid) { return cgroup_folder_in(std::to_string(pid), {}); }

}  // namespace pellora::platform
