#include "tools/mount_table.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

namespace pellora::agent {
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

}  // namespace pellora::agent
