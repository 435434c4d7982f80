#include "sessions/policy/terminal_paths.hpp"

#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "sessions/policy/pattern_expansion.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/shell_words.hpp"
#include "sessions/session_paths.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

bool within(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool terminal_place(const fs::path& path) {
    std::string text = path.lexically_normal().generic_string();
    if (text.size() > 1 && text.ends_with('/')) text.pop_back();
    for (std::string_view prefix : {"/dev/tty", "/dev/vcs", "/dev/std"})
        if (text.starts_with(prefix)) return true;
    for (std::string_view folder : {"/dev/pts", "/dev/vc", "/dev/fd", "/dev/console", "/dev/ptmx"})
        if (within(text, folder)) return true;
    if (!within(text, "/proc")) return false;
    // A process's (or one of its threads') descriptors.
    for (const auto& part : fs::path(text))
        if (part == "fd") return true;
    return false;
}

// The device numbers terminal drivers serve: the consoles (4), /dev/tty,
// /dev/console and /dev/ptmx (5), the consoles' screens (7), pseudo-terminals
// (128 to 143), and whatever else this kernel lists as a terminal driver
// (serial lines, USB adapters).
const std::set<unsigned>& terminal_majors() {
    static const std::set<unsigned> majors = [] {
        std::set<unsigned> out = {4, 5, 7};
        for (unsigned major = 128; major <= 143; ++major) out.insert(major);
        std::ifstream drivers("/proc/tty/drivers");
        for (std::string line; std::getline(drivers, line);) {
            std::istringstream fields(line);
            std::string name, node;
            unsigned major = 0;
            if (fields >> name >> node >> major) out.insert(major);
        }
        return out;
    }();
    return majors;
}

bool terminal_device(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && terminal_majors().contains(major(info.st_rdev));
}

// Bash lists the folder a pattern starts in and matches names there and
// below: from /dev or /proc it may reach a terminal, and from the root
// where its next name could be one of those.
bool pattern_may_name_terminal(const PolicyContext& context, std::string_view pattern) {
    bool passes = false;
    const std::string listed = pattern_folder(pattern);
    auto arrived = resolve_like_kernel(context.folder(), listed, [&](const fs::path& at) {
        if (terminal_place(at)) passes = true;
    });
    if (passes || !arrived) return passes;
    std::string folder = arrived->generic_string();
    if (within(folder, "/dev") || within(folder, "/proc")) return true;
    if (folder != "/") return false;
    std::string_view rest = listed == "." && !pattern.starts_with("./") ? pattern : pattern.substr(listed.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const std::string next(rest.substr(0, rest.find('/')));
    return ::fnmatch(next.c_str(), "dev", 0) == 0 || ::fnmatch(next.c_str(), "proc", 0) == 0;
}

}  // namespace

bool path_names_terminal(const PolicyContext& context, std::string_view path) {
    if (path.empty()) return false;
    bool passes = false;
    auto arrived = resolve_like_kernel(context.folder(), path, [&](const fs::path& at) {
        if (terminal_place(at)) passes = true;
    });
    return passes || (arrived && (terminal_place(*arrived) || terminal_device(*arrived)));
}

bool segment_names_terminal(const PolicyContext& context, const ShellSegment& segment) {
    for (std::size_t i = 0; i < segment.words.size(); ++i) {
        std::string_view word = segment.words[i];
        std::vector<std::string_view> paths = {word};
        for (auto eq = word.find('='); eq != std::string_view::npos; eq = word.find('=', eq + 1))
            paths.push_back(word.substr(eq + 1));
        for (std::string_view marker : {"/dev/", "/proc/"})
            for (auto at = word.find(marker, 1); at != std::string_view::npos; at = word.find(marker, at + 1))
                paths.push_back(word.substr(at));
        bool pattern = i < segment.patterns.size() && segment.patterns[i];
        for (std::string_view path : paths) {
            bool glob = pattern && holds_glob(path);
            if (glob ? pattern_may_name_terminal(context, path) : path_names_terminal(context, path)) return true;
        }
    }
    return false;
}

bool segment_patterns_reach_terminal(const PolicyContext& context, const ShellSegment& segment) {
    for (std::size_t i = 0; i < segment.words.size() && i < segment.patterns.size(); ++i) {
        if (!segment.patterns[i] || !holds_glob(segment.words[i])) continue;
        const std::string_view pattern = segment.words[i];
        // Each folder it passes on the way as well (*/0 through a link to
        // /dev/pts, whatever terminals there are as it runs).
        for (std::size_t end = pattern.find('/', pattern.find_first_of("*?["));; end = pattern.find('/', end + 1)) {
            for (const auto& match : pattern_matches(context, pattern.substr(0, end)))
                if (path_names_terminal(context, match)) return true;
            if (end == std::string_view::npos) break;
        }
    }
    return false;
}

}  // namespace pellora::sessions
