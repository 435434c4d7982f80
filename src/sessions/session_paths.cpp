/*
 * Turns path text into a location and decides whether it lies in the session folder. The lexical
 * reading removes ".." first and then resolves links; the kernel-like walk follows each link
 * before a later ".." applies. If "a" links to /x/y, then "a/../b" is "b" in the session folder
 * for the first and /x/b for the second. Both results are compared with the session folder, made
 * canonical where possible, through path_below.
 */
#include "sessions/session_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>

#include "core/text.hpp"
#include "sessions/terminals/terminal_reader.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

// The Unicode spaces an agent's text may carry in place of an ASCII space.
std::string plain_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Reads past the end give 0, which matches no sequence, so a space cut off at the end of
        // the text is copied byte by byte.
        auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
        std::size_t skip = 0;
        if (at(0) == 0xC2 && at(1) == 0xA0) skip = 2;
        else if (at(0) == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xAF)) skip = 3;
        else if (at(0) == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) skip = 3;
        else if (at(0) == 0xE3 && at(1) == 0x80 && at(2) == 0x80) skip = 3;
        if (skip) {
            out.push_back(' ');
            i += skip;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// Returns -1 for a character that isn't a hex digit; the caller must check for it before combining
// two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives nothing when a "%" lacks two hex digits, rather than keeping it as text. "%20" becomes 2 *
// 16 + 0 = 32, a space.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: in "a%2" the "%" is at 1 and 1 + 2 reaches the size 3, so the
        // text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Expands "~", "~/" and file URLs; other text, "~name" included, stays as written. Without HOME
// the home folder is an empty path, so "~/a" becomes the relative path "a".
fs::path text_to_path(std::string_view text) {
    auto home = [] {
        const char* value = std::getenv("HOME");
        return fs::path(value ? value : "");
    };
    if (text == "~") return home();
    if (text.starts_with("~/")) return home() / text.substr(2);
    if (text.starts_with("file://")) {
        std::string_view rest = text.substr(7);
        // Removes nine of the ten matched characters, keeping the slash: "localhost/a" becomes
        // "/a".
        if (rest.starts_with("localhost/")) rest.remove_prefix(9);
        if (rest.starts_with("/")) {
            if (auto decoded = percent_decode(rest); decoded && core::is_valid_utf8(*decoded)) return fs::path(*decoded);
        }
    }
    return fs::path(text);
}

// Works on the text alone, without asking the file system: "/a/./b/../c" becomes "/a/c". A ".."
// with nothing left to remove is dropped, so "/../x" becomes "/x".
fs::path lexical_clean(const fs::path& path) {
    fs::path out = path.root_path();
    std::vector<fs::path> parts;
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    for (const auto& part : parts) out /= part;
    return out;
}

// Tries the whole path first, then drops one component at a time until a head can be resolved, and
// appends the rest unchanged. For "/s/new/a.txt" with only "/s" present, four and three components
// fail, and two succeed.
fs::path resolve_existing_part(const fs::path& normalized) {
    std::vector<fs::path> parts(normalized.begin(), normalized.end());
    for (std::size_t keep = parts.size(); keep > 0; --keep) {
        fs::path head;
        for (std::size_t i = 0; i < keep; ++i) head /= parts[i];
        std::error_code ec;
        fs::path canonical = fs::canonical(head, ec);
        if (ec) continue;
        for (std::size_t i = keep; i < parts.size(); ++i) canonical /= parts[i];
        return canonical;
    }
    return normalized;
}

std::string lossy_text(const fs::path& path) { return decode_utf8_lossy(path.native()); }

fs::path home_folder() {
    const char* value = std::getenv("HOME");
    return fs::path(value ? value : "");
}

fs::path canonical_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    return ec ? folder : canonical;
}

}  // namespace

// Always returns at least one part: an empty text gives one empty part, and "a//b" gives "a", "",
// "b". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_path_parts(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}
// Compares components, not characters, so "/s/ab" isn't below "/s/a". Equal paths give an empty
// path rather than nothing, so the folder counts as below itself.
std::optional<fs::path> path_below(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || *p != *f) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}
namespace {

ResolvedPath resolve_path(const fs::path& session_folder, fs::path path) {
    if (!path.is_absolute()) path = session_folder / path;
    ResolvedPath out;
    out.normalized = lexical_clean(path);
    out.resolved = resolve_existing_part(out.normalized);
    std::error_code ec;
    // The resolved path has its links followed, so the folder must be canonical too; otherwise a
    // session reached through a link would seem to lie outside itself.
    fs::path folder = fs::canonical(session_folder, ec);
    if (ec) folder = session_folder;
    if (auto below = path_below(out.resolved, folder)) {
        out.inside = true;
        out.display = lossy_text(below->generic_string());
        for (auto& c : out.display)
            if (c == '\\') c = '/';
    } else {
        out.display = lossy_text(out.resolved);
    }
    return out;
}

}  // namespace

ResolvedPath resolve_session_path(const fs::path& session_folder, std::string_view text) {
    std::string spaced = plain_spaces(text);
    std::string_view rest = spaced;
    if (rest.starts_with("@")) rest.remove_prefix(1);
    return resolve_path(session_folder, text_to_path(rest));
}

ResolvedPath resolve_tool_path(const fs::path& session_folder, std::string_view text) {
    return resolve_path(session_folder, fs::path(text));
}

std::optional<fs::path> resolve_like_kernel(const fs::path& session_folder, std::string_view text,
                                            const std::function<void(const fs::path&)>& passing) {
    fs::path given(text);
    // The min covers a lone "~": its size is 1, and substr(2) would throw.
    if (text == "~" || text.starts_with("~/")) given = home_folder() / text.substr(std::min<std::size_t>(2, text.size()));
    fs::path current = given.is_absolute() ? fs::path("/") : canonical_folder(session_folder);
    std::deque<std::string> pending;
    for (const auto& part : given.relative_path()) pending.push_back(part.string());
    int links = 0;
    bool missing = false;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // The parent of "/" is "/", so extra ".." parts stay at the root.
            current = current.parent_path();
            continue;
        }
        fs::path next = current / part;
        // Called before the lookup, so the callback also sees links and places that don't exist.
        if (passing) passing(next);
        struct stat info {};
        // lstat describes the link itself; stat would follow it, and the link test below would
        // never match.
        if (missing || ::lstat(next.c_str(), &info) != 0) {
            // Nothing there to follow: the rest is read as written.
            missing = true;
            current = next;
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            // Counts links over the whole walk: the fortieth is still followed, the next ends it.
            if (++links > 40) return std::nullopt;  // the kernel's own limit
            std::error_code ec;
            fs::path target = fs::read_symlink(next, ec);
            if (ec) return std::nullopt;
            std::vector<std::string> parts;
            for (const auto& p : target.relative_path()) parts.push_back(p.string());
            // The target's parts go ahead of what is still pending. A relative target starts from
            // the link's own folder, because current hasn't advanced: at "/s", a link to "../t"
            // followed by "b" arrives at "/t/b".
            pending.insert(pending.begin(), parts.begin(), parts.end());
            if (target.is_absolute()) current = "/";
            continue;
        }
        current = next;
    }
    return current;
}

// A walk that ends without a location counts as outside; the session folder itself counts as
// inside.
bool command_path_inside(const fs::path& session_folder, std::string_view text) {
    auto arrived = resolve_like_kernel(session_folder, text);
    return arrived && path_below(*arrived, canonical_folder(session_folder)).has_value();
}

}  // namespace pellora::sessions
