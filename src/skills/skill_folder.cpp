/*
 * Turns skill folders on disk into a map from relative path to bytes, a listing, or a list of
 * refusals. The strict path, read_skill_folder, walks the tree into one shared Walk and hands the
 * files to check_skill_folder if nothing was refused. The lenient path, read_folder_files,
 * silently leaves out what it can't take, while list_folder_files reads no contents and takes
 * sizes from lstat. Helpers further down compare such maps and render changes and refusals;
 * read_text_head returns the trimmed start of a single text file.
 */
#include "skills/skill_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace fs = std::filesystem;

namespace pellora::skills {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

bool is_ascii_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// The names in a folder, "." and ".." left out; entries the system cannot
// name are passed over.
core::IoResult<std::vector<std::string>> list_names(const fs::path& dir) {
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) return std::unexpected(std::error_code(errno, std::system_category()));
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(handle)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Copied, because the next readdir call may reuse the entry's buffer.
        names.emplace_back(name);
    }
    ::closedir(handle);
    return names;
}

// Reads at most `max` bytes from an open descriptor.
std::expected<std::string, std::string> read_at_most(int fd, std::uint64_t max) {
    auto bytes = core::read_descriptor(fd, max);
    if (!bytes) return std::unexpected(bytes.error().message());
    return std::move(*bytes);
}

bool has_control_char(std::string_view text) {
    // Decoded from UTF-8: C0, DEL and the C1 range (U+0080–U+009F is C2 80–C2 9F).
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // C2 leads U+0080 to U+00BF, so the next byte decides: C2 85 is a control character, while
        // C2 A0, the no-break space, passes.
        if (b == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

// Takes the shortest valid run of one to four bytes at each position; a byte that starts none
// becomes U+FFFD. So 61 FF 62 comes out as 61 EF BF BD 62, and a cut sequence such as E2 82 gives
// two marks, one per byte.
std::string lossy_utf8(std::string_view bytes) {
    if (core::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // A replacement turns one byte into three, so eight spare bytes cover four of them before the
    // string must grow.
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t taken = 0;
        for (std::size_t len = 1; len <= 4 && pos + len <= bytes.size(); ++len) {
            if (core::is_valid_utf8(bytes.substr(pos, len))) {
                taken = len;
                break;
            }
        }
        if (taken == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(bytes.substr(pos, taken));
            pos += taken;
        }
    }
    return out;
}

// The ranges are plain ASCII, so locale plays no part. A dot fails, which keeps skill names apart
// from the installer's ".install-" and ".old-" folders.
bool is_skill_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-'; });
}

// Judges a single component, so a relative path has to be split at "/" before it comes here.
bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    if (name.find_first_of("/:\\") != std::string_view::npos) return false;
    return !has_control_char(name);
}

// Reads plain "key: value" lines rather than full YAML. Lines that don't fit, such as comments or
// indented entries, are passed over without failing the whole. The pairs own their strings, so the
// text may go away afterwards.
std::optional<FrontMatter> parse_front_matter(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final newline ends the last line without adding an empty one: "a\nb\n" gives two lines.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The match is exact, so a blank line above the "---" or a space after it means no front
    // matter.
    if (lines.empty() || lines[0] != "---") return std::nullopt;

    FrontMatter pairs;
    // The first use of a key wins; later repeats are dropped.
    auto add = [&](std::string key, std::string value) {
        for (const auto& [seen, _] : pairs)
            if (seen == key) return;
        pairs.emplace_back(std::move(key), std::move(value));
    };
    static constexpr std::string_view block_marks[] = {">", "|", ">-", ">+", "|-", "|+"};
    std::size_t i = 1;
    while (i < lines.size()) {
        std::string_view line = lines[i++];
        if (line == "---") return pairs;
        // Splits at the first colon, so "description: a: b" keeps "a: b" as its value.
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string_view key = line.substr(0, colon);
        // A space isn't allowed in a key, so an indented "  name: x" fails here and isn't taken
        // for a top-level entry.
        bool key_ok = std::all_of(key.begin(), key.end(), [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-' || ch == '_';
        });
        if (!key_ok) continue;
        std::string_view raw = trim(line.substr(colon + 1));
        // A bare block mark means the value follows on indented lines. The six marks are treated
        // alike: lines are trimmed and joined with one space, so "|" followed by "  one" and "
        // two" gives "one two".
        if (std::find(std::begin(block_marks), std::end(block_marks), raw) != std::end(block_marks)) {
            std::string value;
            while (i < lines.size()) {
                std::string_view next = lines[i];
                // Skipping blank lines also guarantees that next.front() below has a character to
                // read.
                if (trim(next).empty()) {
                    ++i;
                    continue;
                }
                // The line that ends the block isn't consumed, so the outer loop still sees it as
                // the closing "---" or the next key.
                if (next.front() != ' ' && next.front() != '\t') break;
                if (!value.empty()) value += ' ';
                value += trim(next);
                ++i;
            }
            add(std::string(key), std::move(value));
            continue;
        }
        while (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) raw.remove_prefix(1);
        while (!raw.empty() && (raw.back() == '"' || raw.back() == '\'')) raw.remove_suffix(1);
        // Trimmed again, because spaces inside the quotes are exposed once the quotes are gone.
        add(std::string(key), std::string(trim(raw)));
    }
    // The lines ran out before a closing "---", so the pairs found so far are thrown away.
    return std::nullopt;
}

std::optional<std::string> front_matter_value(const FrontMatter& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return std::nullopt;
}

bool is_real_folder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::expected<int, std::string> open_regular_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    struct stat info {};
    // The type is asked of the open descriptor, not the path, so the answer holds for the very
    // file that will be read, even if the path changes meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("not a regular file"));
    }
    return fd;
}

// ---- strict walk --------------------------------------------------------------

namespace {

// State shared by all levels of one strict walk. bytes is the sum of the sizes in files and stays
// at or below SkillLimits::skill_bytes. The marks let each cap be reported once instead of for
// every further file.
struct Walk {
    std::vector<SkillRefusal> refusals;
    SkillFiles files;
    std::uint64_t bytes = 0;
    bool count_mark = false;
    bool byte_mark = false;
};

std::string cap_text() { return fmt::format("{} MiB", SkillLimits::skill_bytes / (1024 * 1024)); }

// Calls itself for subfolders. A refused entry doesn't stop the walk, so one pass can report many
// problems. prefix is empty or ends in "/", which the path building relies on.
void walk_skill_files(const fs::path& dir, const std::string& prefix, int depth, Walk& walk) {
    auto names = list_names(dir);
    if (!names) {
        std::string where = prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1);
        walk.refusals.push_back({where, "skill", fmt::format("Couldn’t be read: {}.", names.error().message())});
        return;
    }
    // readdir promises no order; sorting keeps the refusals, and the file that meets a cap, the
    // same from run to run.
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
        // Checked before the name goes into a path, because refusal paths end up in JSON, which
        // needs valid UTF-8.
        if (!core::is_valid_utf8(name)) {
            walk.refusals.push_back({prefix + lossy_utf8(name), "name", "Its name isn’t valid text."});
            continue;
        }
        if (name == ".DS_Store") continue;
        std::string path = prefix + name;
        if (!is_safe_file_name(name)) {
            walk.refusals.push_back({path, "name", "Its name holds a character a file name can’t have."});
            continue;
        }
        fs::path full = dir / name;
        struct stat info {};
        if (::lstat(full.c_str(), &info) != 0) {
            walk.refusals.push_back({path, "skill", "Couldn’t be read."});
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // The top folder is depth 0, so a folder found at depth 16 is refused and files sit at
            // most 16 folders down.
            if (depth >= SkillLimits::folder_depth) {
                walk.refusals.push_back({path, "count", fmt::format("Folders nest more than {} deep.", SkillLimits::folder_depth)});
                continue;
            }
            // Asked again right before descending, since the opendir in list_names would follow a
            // link that had taken the folder's place.
            struct stat again {};
            if (::lstat(full.c_str(), &again) != 0 || !S_ISDIR(again.st_mode)) {
                walk.refusals.push_back({path, "link", "Changed while it was read. Install copies regular files only."});
                continue;
            }
            walk_skill_files(full, path + "/", depth + 1, walk);
        } else if (S_ISLNK(info.st_mode)) {
            std::error_code ec;
            fs::path target = fs::read_symlink(full, ec);
            std::string to = ec ? std::string() : fmt::format(", to {}", target.string());
            walk.refusals.push_back({path, "link", fmt::format("A link{}. Install copies regular files only.", to)});
        } else if (S_ISREG(info.st_mode)) {
            // With 1000 files held, the next is refused but the walk goes on, so links and bad
            // names further along are still reported.
            if (walk.files.size() >= SkillLimits::skill_files) {
                if (!walk.count_mark) {
                    walk.refusals.push_back({path, "count", fmt::format("A skill holds at most {} files.", SkillLimits::skill_files)});
                    walk.count_mark = true;
                }
                continue;
            }
            if (walk.byte_mark) continue;
            auto fd = open_regular_file(full);
            if (!fd) {
                walk.refusals.push_back({path, "special", fmt::format("Not opened as a regular file ({}).", fd.error())});
                continue;
            }
            // own_size only picks the wording of a size refusal; the bytes actually read decide
            // whether the cap is passed.
            struct stat opened {};
            std::uint64_t own_size = ::fstat(*fd, &opened) == 0 ? static_cast<std::uint64_t>(opened.st_size) : 0;
            // Can't wrap below zero, because walk.bytes grows only by sizes that fit the
            // allowance. Asking for one byte more exposes a file that is too big without reading
            // it whole: with 19 MiB held, a 3 MiB file is read to 1 MiB and one byte, then
            // refused.
            std::uint64_t allowance = SkillLimits::skill_bytes - walk.bytes;
            auto bytes = read_at_most(*fd, allowance + 1);
            ::close(*fd);
            if (!bytes) {
                walk.refusals.push_back({path, "special", fmt::format("Not opened as a regular file ({}).", bytes.error())});
                continue;
            }
            if (bytes->size() > allowance) {
                walk.byte_mark = true;
                std::string why = own_size > SkillLimits::skill_bytes
                                      ? fmt::format("Over the {} cap for a skill.", cap_text())
                                      : fmt::format("The skill’s files come to more than the {} cap.", cap_text());
                walk.refusals.push_back({path, "size", std::move(why)});
                continue;
            }
            walk.bytes += bytes->size();
            walk.files.emplace(path, std::move(*bytes));
        } else {
            walk.refusals.push_back({path, "special", "A pipe, socket or device. Those are never opened or copied."});
        }
    }
}

}  // namespace

// Works on the map alone without touching the disk, and stops at the first failure.
std::expected<ReadySkill, SkillRefusal> check_skill_folder(std::string_view name, SkillFiles files) {
    if (!is_skill_name(name))
        return std::unexpected(SkillRefusal{std::string(name), "name", "A skill’s name is lower-case letters, digits and hyphens, up to 64."});
    const std::string* md = lookup_skill_md(files);
    if (!md) return std::unexpected(SkillRefusal{"SKILL.md", "skill", "There’s no SKILL.md at the top of the skill’s folder."});
    if (md->size() > SkillLimits::text_file)
        return std::unexpected(SkillRefusal{"SKILL.md", "size", "SKILL.md is over 256 KiB, so agents wouldn’t load it."});
    auto front = parse_front_matter(lossy_utf8(*md));
    if (!front)
        return std::unexpected(SkillRefusal{"SKILL.md", "skill", "SKILL.md doesn’t start with a front matter between --- lines."});
    auto description = front_matter_value(*front, "description");
    if (!description || description->empty())
        return std::unexpected(SkillRefusal{"SKILL.md", "skill", "SKILL.md’s front matter has no description, so agents would skip it."});
    // A missing or empty name is accepted. One that is given must equal the folder's name exactly,
    // so "name: pdf" in the folder "pdf-tools" is refused.
    auto declared = front_matter_value(*front, "name");
    if (declared && !declared->empty() && *declared != name)
        return std::unexpected(SkillRefusal{
            "SKILL.md", "name", fmt::format("SKILL.md names it “{}” but its folder is “{}”; they must match.", *declared, name)});
    ReadySkill ready;
    ready.name = std::string(name);
    ready.description = *description;
    ready.argument_hint = front_matter_value(*front, "argument-hint");
    // Just the exact text true counts; "True", "yes" or a missing key leaves manual false.
    ready.manual = front_matter_value(*front, "disable-model-invocation") == "true";
    // md points into files, so the move has to come after its last use.
    ready.files = std::move(files);
    return ready;
}

std::expected<ReadySkill, std::vector<SkillRefusal>> read_skill_folder(const fs::path& dir, std::string_view name) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0)
        return std::unexpected(std::vector<SkillRefusal>{
            {".", "skill", fmt::format("The folder can’t be read: {}.", errno_text(errno))}});
    if (S_ISLNK(info.st_mode))
        return std::unexpected(std::vector<SkillRefusal>{
            {".", "link", "The skill’s folder is a link. Install copies regular files only."}});
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::vector<SkillRefusal>{{".", "skill", "Not a folder."}});
    Walk walk;
    walk_skill_files(dir, "", 0, walk);
    if (!walk.refusals.empty()) return std::unexpected(std::move(walk.refusals));
    auto checked = check_skill_folder(name, std::move(walk.files));
    if (!checked) return std::unexpected(std::vector<SkillRefusal>{checked.error()});
    return std::move(*checked);
}

// ---- lenient reader and listing -----------------------------------------------

namespace {

// Unreadable folders, links, special files and names that aren't UTF-8 are left out, so the result
// may be partial. No sorting is needed because SkillFiles orders its own keys.
void read_lenient(const fs::path& dir, const std::string& prefix, int depth, SkillFiles& out) {
    auto names = list_names(dir);
    if (!names) return;
    for (const auto& name : *names) {
        if (!core::is_valid_utf8(name) || name == ".DS_Store") continue;
        fs::path full = dir / name;
        struct stat info {};
        if (::lstat(full.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (depth <= SkillLimits::folder_depth - 1) read_lenient(full, prefix + name + "/", depth + 1, out);
        } else if (S_ISREG(info.st_mode)) {
            auto fd = open_regular_file(full);
            if (!fd) continue;
            // The cap holds for each file by itself; no total is kept across files.
            auto bytes = read_at_most(*fd, SkillLimits::skill_bytes + 1);
            ::close(*fd);
            if (bytes) out.emplace(prefix + name, std::move(*bytes));
        }
    }
}

// handled is passed by reference so that the limit covers the whole tree, not each folder.
void list_walk(const fs::path& dir, const std::string& prefix, int depth, std::size_t& handled, FolderListing& out) {
    auto names = list_names(dir);
    if (!names) {
        out.unreadable = true;
        return;
    }
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
        // A nested call may have set truncated; checking here stops the outer levels too.
        if (out.truncated) return;
        // Counted before any filter, so .DS_Store and refused entries use up the limit as well.
        // The 100,000th name is still handled; the next one ends the listing.
        if (++handled > 100000) {
            out.truncated = true;
            return;
        }
        if (!core::is_valid_utf8(name)) {
            out.refusals.push_back({prefix + lossy_utf8(name), "name", "Its name isn’t valid text."});
            continue;
        }
        if (name == ".DS_Store") continue;
        std::string path = prefix + name;
        if (!is_safe_file_name(name)) {
            out.refusals.push_back({path, "name", "Its name holds a character a file name can’t have."});
            continue;
        }
        fs::path full = dir / name;
        struct stat info {};
        if (::lstat(full.c_str(), &info) != 0) {
            out.unreadable = true;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (depth < SkillLimits::folder_depth) list_walk(full, path + "/", depth + 1, handled, out);
            else out.refusals.push_back({path, "count", fmt::format("Folders nest more than {} deep.", SkillLimits::folder_depth)});
        } else if (S_ISLNK(info.st_mode)) {
            out.refusals.push_back({path, "link", "A link. Only regular files are exported."});
        } else if (S_ISREG(info.st_mode)) {
            out.files.push_back({path, static_cast<std::uint64_t>(info.st_size)});
            out.bytes += static_cast<std::uint64_t>(info.st_size);
        } else {
            out.refusals.push_back({path, "special", "A pipe, socket or device. Those are never opened or copied."});
        }
    }
}

}  // namespace

SkillFiles read_folder_files(const fs::path& dir) {
    SkillFiles out;
    // A missing or linked folder gives an empty map, the same as an empty folder.
    if (is_real_folder(dir)) read_lenient(dir, "", 0, out);
    return out;
}

FolderListing list_folder_files(const fs::path& dir) {
    FolderListing out;
    struct stat info {};
    // stat follows links, so a linked top folder is listed, unlike in read_folder_files; links
    // inside it are still refused. A path that is no folder gives an empty listing with unreadable
    // left false.
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return out;
    std::size_t handled = 0;
    list_walk(dir, "", 0, handled, out);
    return out;
}

// ---- small helpers over SkillFiles ----------------------------------------------

const std::string* lookup_skill_md(const SkillFiles& files) {
    // Matches the full path, so "docs/SKILL.md" doesn't count. The pointer leads into the map and
    // lasts as long as that entry.
    auto it = files.find("SKILL.md");
    return it == files.end() ? nullptr : &it->second;
}

std::uint64_t total_bytes(const SkillFiles& files) {
    std::uint64_t total = 0;
    for (const auto& [path, bytes] : files) total += bytes.size();
    return total;
}

// Looks from the side of next: with a and c in next, and b and c installed, a is added, b is
// removed, and c is same or changed by its bytes. The size is the new one, except for removed
// files, which keep their old size.
std::vector<FileChange> compare_skill_files(const SkillFiles& next, const SkillFiles& installed) {
    std::vector<FileChange> out;
    for (const auto& [path, bytes] : next) {
        auto it = installed.find(path);
        std::string change = it == installed.end() ? "added" : (it->second == bytes ? "same" : "changed");
        out.push_back({path, std::move(change), bytes.size()});
    }
    for (const auto& [path, bytes] : installed)
        if (!next.contains(path)) out.push_back({path, "removed", bytes.size()});
    // Removed files were appended after the rest; sorting puts them back among the others by path.
    std::stable_sort(out.begin(), out.end(), [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
    return out;
}

nlohmann::json file_changes_json(const std::vector<FileChange>& changes) {
    // Created as an array up front, so an empty list gives [] rather than null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& c : changes) out.push_back({{"path", c.path}, {"change", c.change}, {"bytes", c.bytes}});
    return out;
}

std::string skill_md_text(const SkillFiles& files) {
    const std::string* md = lookup_skill_md(files);
    return md ? lossy_utf8(*md) : std::string();
}

nlohmann::json refusals_json(const std::vector<SkillRefusal>& refusals) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : refusals) out.push_back({{"path", r.path}, {"kind", r.kind}, {"why", r.why}});
    return out;
}

std::vector<std::string> refusal_lines(const std::vector<SkillRefusal>& refusals) {
    std::vector<std::string> out;
    for (const auto& r : refusals) out.push_back(fmt::format("{}: {}", r.path, r.why));
    return out;
}

// ---- text heads -------------------------------------------------------------

std::optional<TextHead> read_text_head(const fs::path& path, std::optional<std::size_t> limit) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Links are meant to be followed, so there is no O_NOFOLLOW. O_NONBLOCK keeps the open from
    // waiting if a pipe took the path after the stat.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // A UTF-8 character takes at most four bytes, so this has room for the limit and one character
    // more: a limit of 10 reads up to 44 bytes.
    std::uint64_t max = limit ? 4 * static_cast<std::uint64_t>(*limit) + 4 : UINT64_MAX;
    auto bytes = read_at_most(fd, max);
    ::close(fd);
    if (!bytes) return std::nullopt;
    // The read used its whole allowance, so the file may go on; the text then counts as cut.
    bool filled = limit && bytes->size() >= max;
    std::string text = lossy_utf8(*bytes);
    std::string cleaned;
    cleaned.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a "\r" only right before "\n"; a lone one stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\0') continue;
        cleaned.push_back(text[i]);
    }
    std::string trimmed(trim(cleaned));
    if (trimmed.empty()) return std::nullopt;
    if (!limit || (!filled && core::char_count(trimmed) <= *limit)) return TextHead{std::move(trimmed), false};
    std::string head = core::first_chars(trimmed, *limit);
    // Trimmed again, because the cut can fall just after a space: "hello world" at a limit of 6
    // gives "hello".
    return TextHead{std::string(trim(head)), true};
}

}  // namespace pellora::skills
