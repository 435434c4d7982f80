#include "tools/fenced_line.hpp"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <functional>
#include <set>

namespace pellora::agent {
namespace {

std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A name bash could have made of the pattern: one it matches as bash
// matches names (a "/" and a leading "." matched only as written), that
// doesn't read as an option and isn't "." or "..".
bool made_by_pattern(const std::string& pattern, const std::string& word) {
    if (word.empty() || word.starts_with('-')) return false;
    std::string_view last = word;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    if (last == "." || last == "..") return false;
    return ::fnmatch(pattern.c_str(), word.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0;
}

// The devices every program reads: null, zero, full, random, urandom (the
// memory devices' major number, 1).
bool harmless_device(dev_t device) {
    unsigned minor_number = minor(device);
    return major(device) == 1 && (minor_number == 3 || minor_number == 5 || minor_number == 7 || minor_number == 8 ||
                                  minor_number == 9);
}

}  // namespace

std::string line_with_passes(std::string_view command, const std::vector<OutsideCommand>& outside,
                             const std::filesystem::path& pass_program) {
    std::string line(command);
    const std::string pass = single_quoted(pass_program.string()) + " ";
    // From the last, so that each place still stands where the policy read it.
    for (std::size_t i = outside.size(); i-- > 0;)
        if (outside[i].at <= line.size()) line.insert(outside[i].at, pass + std::to_string(i) + " ");
    return line;
}

bool words_as_vouched(const OutsideCommand& vouched, std::span<const std::string> words) {
    const auto& judged = vouched.words;
    // (judged word, handed word) pairs known not to lead to a match.
    std::set<std::pair<std::size_t, std::size_t>> dead;
    std::function<bool(std::size_t, std::size_t)> match = [&](std::size_t j, std::size_t w) -> bool {
        if (j == judged.size()) return w == words.size();
        if (w == words.size() || dead.contains({j, w})) return false;
        bool pattern = j < vouched.patterns.size() && vouched.patterns[j];
        bool found = false;
        if (words[w] == judged[j]) found = match(j + 1, w + 1);
        for (std::size_t end = w; pattern && !found && end < words.size() && made_by_pattern(judged[j], words[end]); ++end)
            found = match(j + 1, end + 1);
        if (!found) dead.insert({j, w});
        return found;
    };
    return match(0, 0);
}

std::optional<std::string> names_device(int folder, std::span<const std::string> words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        auto eq = word.find('=');
        for (const std::string& path : {word, eq == std::string::npos ? std::string() : word.substr(eq + 1)}) {
            struct stat info {};
            if (path.empty() || ::fstatat(folder, path.c_str(), &info, 0) != 0) continue;
            if (S_ISCHR(info.st_mode) && !harmless_device(info.st_rdev)) return word;
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string> outside_environment(const std::map<std::string, std::string>& unconfined,
                                                       const std::map<std::string, std::string>& fenced,
                                                       const std::map<std::string, std::string>& handed) {
    std::map<std::string, std::string> out = unconfined;
    for (const auto& [name, value] : handed)
        if (auto given = fenced.find(name); given == fenced.end() || given->second != value) out[name] = value;
    for (const auto& [name, value] : fenced)
        if (!handed.contains(name)) out.erase(name);
    return out;
}

}  // namespace pellora::agent
