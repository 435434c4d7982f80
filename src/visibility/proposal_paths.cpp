/*
 * Decides whether a path named in a proposal can be used, from its text alone and then against the
 * disk, and supplies the hash and snapshot id tests that go with it. The text checks decode UTF-8
 * to code points for length and hidden characters, then split on slashes to judge folder and file
 * names. The disk walk trusts its input's shape, so check_relative_path has to come before it.
 * Refusals are phrases meant to follow the path's name in a message.
 */
#include "visibility/proposal_paths.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "core/text.hpp"
#include "sessions/runtime/stored_proposals.hpp"

namespace fs = std::filesystem;

namespace pellora::visibility {
namespace {

// The code points of UTF-8 text; an invalid byte counts as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length: 0xE2 shifted right by 4 is 0xE, so 3
        // bytes. A stray continuation byte matches nothing and gets 0.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size() || !core::is_valid_utf8(text.substr(i, length))) {
            // Only one byte is skipped, so decoding picks up again at the next valid character and
            // a broken sequence counts once per byte.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The shift leaves just the payload bits of the lead byte. For C3 A9 the mask is 0x1F,
        // giving 3; then 3 << 6 | 0x29 is 0xE9.
        char32_t point = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(point);
        i += length;
    }
    return out;
}

bool is_invisible(char32_t c) {
    return c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Returns views into the given text, which must outlive them. There is always at least one part,
// and empty ones are kept: "a//b" gives "a", "" and "b", which is how check_relative_path notices
// doubled and trailing slashes.
std::vector<std::string_view> parts_of(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

constexpr std::array<std::string_view, 9> tool_folders = {".github", ".gitlab",  ".circleci", ".buildkite",   ".husky",
                                                          ".githooks", ".vscode", ".idea",     ".devcontainer"};
// Entries here and in the two lists beside it must be lower case, because they are compared with a
// lowered path.
constexpr std::array<std::string_view, 34> build_files = {
    "package.json",   "package-lock.json",  "npm-shrinkwrap.json", "pnpm-lock.yaml",      "pnpm-workspace.yaml",
    "yarn.lock",      "bun.lock",           "bun.lockb",           ".npmrc",              ".yarnrc",
    ".yarnrc.yml",    ".pnpmfile.cjs",      "deno.json",           "deno.jsonc",          "composer.json",
    "gemfile",        "gemfile.lock",       ".gitlab-ci.yml",      ".travis.yml",         "azure-pipelines.yml",
    "bitbucket-pipelines.yml", "jenkinsfile", ".drone.yml",        "lefthook.yml",        ".pre-commit-config.yaml",
    "makefile",       "dockerfile",         "netlify.toml",        "vercel.json",         "wrangler.toml",
    "wrangler.jsonc", "wrangler.json",      "firebase.json",       ".lefthook.yml"};
constexpr std::array<std::string_view, 7> script_suffixes = {".sh", ".bash", ".zsh", ".ps1", ".bat", ".cmd", ".command"};

}  // namespace

bool has_invisible_format_char(std::string_view text) { return std::ranges::any_of(code_points(text), is_invisible); }

std::optional<std::string> check_relative_path(std::string_view path) {
    if (path.empty()) return "is empty";
    if (path.find('\0') != std::string_view::npos) return "has a control character";
    auto points = code_points(path);
    // Counts code points, not bytes, so 512 two-byte letters still pass.
    if (points.size() > 512) return "is longer than 512 characters";
    if (std::ranges::any_of(points, is_control)) return "has a control character";
    if (std::ranges::any_of(points, is_invisible))
        return "has an invisible formatting character (such as a right-to-left override)";
    if (path.find('\\') != std::string_view::npos) return "has a backslash; use / between folders";
    // A letter and colon are enough, so "C:page.html" is refused even without a slash after it.
    bool drive = path.size() >= 2 && path[1] == ':' &&
                 ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    if (path.starts_with('/') || path.starts_with('~') || drive) return "is absolute; give it relative to the folder";
    for (auto part : parts_of(path)) {
        if (part.empty()) return "has an empty part (// or a trailing /)";
        if (part == ".") return "has a . part";
        if (part == "..") return "has a .. part; it must stay inside the folder";
        // Compared without regard to ASCII case and at any depth, since ".GIT" is the same folder
        // on a case-insensitive disk. Names such as ".gitignore" pass here and are caught by
        // check_protected_path.
        if (ascii_lower(part) == ".git") return "is under .git/";
    }
    return std::nullopt;
}

std::optional<std::string> check_protected_path(std::string_view path) {
    std::string lower = ascii_lower(path);
    auto parts = parts_of(lower);
    for (auto part : parts)
        if (std::ranges::find(tool_folders, part) != tool_folders.end())
            return "is in a CI, hook or editor folder; site audit changes don\u2019t touch those";
    // Folders count too, so "config/.env.local/a.txt" is refused as well as a file called ".env".
    for (auto part : parts)
        if (part.starts_with(".env"))
            return "is an environment file that can hold secrets; site audit changes don\u2019t touch it";
    // From here only the last part is judged: "docs/makefile/index.html" passes, while
    // "docs/Makefile" doesn't.
    std::string_view name = parts.back();
    if (name.starts_with(".git"))
        return "is one of git\u2019s own files (.gitignore, .gitattributes, .gitmodules\u2026); site audit changes "
               "don\u2019t touch it";
    if (std::ranges::find(build_files, name) != build_files.end())
        return "is a build, package or CI file; site audit changes don\u2019t touch it";
    for (auto suffix : script_suffixes)
        if (name.ends_with(suffix)) return "is a script; site audit changes don\u2019t touch scripts";
    return std::nullopt;
}

std::expected<bool, std::string> check_no_links_along(const fs::path& base, std::string_view relative) {
    if (relative.empty()) return true;
    auto parts = parts_of(relative);
    fs::path current = base;
    std::string so_far;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        current /= std::string(parts[i]);
        so_far += (i ? "/" : "") + std::string(parts[i]);
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // A missing part ends the walk with false rather than an error, as nothing can exist
            // below it. This is the normal answer for a file yet to be created.
            if (errno == ENOENT) return false;
            return std::unexpected(so_far + ": " + std::error_code(errno, std::generic_category()).message());
        }
        if (S_ISLNK(info.st_mode)) return std::unexpected(so_far + " is a symbolic link");
        // Only parts before the last must be folders; the last may be anything but a link, so a
        // caller that needs a regular file has to test for it.
        if (i + 1 < parts.size() && !S_ISDIR(info.st_mode)) return std::unexpected(so_far + " isn\u2019t a folder");
    }
    return true;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return core::lower_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool is_snapshot_id(std::string_view text, std::uint64_t now_ms) {
    // The UUID test must come first, because it makes index 14, the version digit, valid to read.
    if (!sessions::is_uuid(text) || text[14] != '7') return false;
    std::uint64_t time = 0;
    // The first 13 characters are 8 digits, a hyphen and 4 digits: the 48-bit millisecond time.
    // "00000000-0010" gives 16. Setting bit 0x20 lets upper-case digits count the same as
    // lower-case ones.
    for (char c : text.substr(0, 13)) {
        if (c == '-') continue;
        time = time * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return time >= 1 && time <= now_ms + 600'000;
}

}  // namespace pellora::visibility
