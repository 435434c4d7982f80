#include "sessions/policy/folder_changes.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "sessions/policy/policy_types.hpp"
#include "sessions/session_paths.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {

bool changes_folder(const ShellSegment& segment) {
    const auto& words = segment.words;
    return !words.empty() && (words[0] == "cd" || words[0] == "pushd" || words[0] == "popd");
}

bool changes_folder_only(const ShellSegment& segment) {
    return changes_folder(segment) && !segment.unsure && !segment.writes_file && segment.inputs.empty();
}

namespace {

// What a change of folder names, as written after its options; none where
// the check can't tell (cd alone or "-" go where the shell remembers, popd
// and "+N"/"-N" to the directory stack, a pattern to a name it matches, "~"
// to the shell's home). `physical`: cd -P, which reads the path as the
// kernel does; `stays`: pushd -n, which changes no folder.
struct NamedFolder {
    std::string folder;
    bool physical = false;
    bool stays = false;
};

std::optional<NamedFolder> named_folder(const ShellSegment& segment) {
    const auto& words = segment.words;
    if (words[0] == "popd") return std::nullopt;
    NamedFolder named;
    std::size_t at = 1;
    for (; at < words.size() && words[at].starts_with('-') && words[at] != "-"; ++at) {
        if (words[at] == "--") {
            ++at;
            break;
        }
        // The last of -L and -P holds.
        for (char option : words[at].substr(1)) {
            if (option == 'P') named.physical = true;
            if (option == 'L') named.physical = false;
            if (option == 'n' && words[0] == "pushd") named.stays = true;
        }
    }
    if (at + 1 != words.size() || segment.patterns[at]) return std::nullopt;
    named.folder = words[at];
    // "~" is the shell's home, whatever this program's is.
    if (named.folder.empty() || named.folder == "-" || named.folder.starts_with('+') || named.folder.starts_with('~'))
        return std::nullopt;
    return named;
}

// Where the shell is: the path it keeps in $PWD, which names links as they
// were passed, and the folder the kernel has it in.
struct Place {
    fs::path logical;
    fs::path physical;
};

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Bash's own reading of an absolute path for cd: "." is dropped, and ".."
// drops the name before it once what was read so far is a folder (links
// followed); the whole must be a folder. Nothing where it isn't.
std::optional<fs::path> read_as_bash(const fs::path& written) {
    fs::path read = "/";
    const std::string text = written.string();
    for (std::string_view part : split_path_parts(text)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!is_folder(read)) return std::nullopt;
            read = read.parent_path();
            continue;
        }
        read /= std::string(part);
    }
    if (!is_folder(read)) return std::nullopt;
    return read;
}

// The folder a path leads to as the kernel walks it from `from`, if it is one.
std::optional<fs::path> kernel_folder(const fs::path& from, std::string_view path) {
    auto arrived = resolve_like_kernel(from, path);
    if (!arrived || !is_folder(*arrived)) return std::nullopt;
    return arrived;
}

// Where the change lands from `from`, as bash's cd goes: its own reading of
// the path from $PWD first; where that leads nowhere, the path as written
// (the kernel's reading), then the name from the folder the shell really is
// in, each then taking the physical path as $PWD. Nothing where the change
// fails and the shell stays.
std::optional<Place> landing(const Place& from, const NamedFolder& named) {
    if (named.stays) return from;
    if (!named.physical) {
        fs::path written = named.folder.starts_with('/') ? fs::path(named.folder) : from.logical / named.folder;
        if (auto read = read_as_bash(written)) {
            auto physical = kernel_folder("/", read->string());
            if (physical) return Place{*read, *physical};
        }
        if (auto physical = kernel_folder("/", written.string())) return Place{*physical, *physical};
    }
    if (auto physical = kernel_folder(from.physical, named.folder)) return Place{*physical, *physical};
    return std::nullopt;
}

}  // namespace

std::vector<SegmentFolders> segment_folders(const PolicyContext& context, const ShellLine& line) {
    std::vector<SegmentFolders> out;
    std::vector<Place> places{{context.session_dir, context.session_dir}};
    bool unknown = false;
    for (const auto& segment : line.segments) {
        SegmentFolders where{{}, unknown};
        for (const auto& place : places)
            if (std::find(where.folders.begin(), where.folders.end(), place.physical) == where.folders.end())
                where.folders.push_back(place.physical);
        out.push_back(std::move(where));
        if (!changes_folder_only(segment)) continue;
        auto named = named_folder(segment);
        if (!named) {
            unknown = true;
            continue;
        }
        // The change may fail and the line go on, so where it was stays
        // among the places.
        std::vector<Place> reached;
        for (const auto& place : places) {
            auto arrived = landing(place, *named);
            auto same = [&](const Place& other) { return other.logical == arrived->logical; };
            if (arrived && std::none_of(places.begin(), places.end(), same) &&
                std::none_of(reached.begin(), reached.end(), same))
                reached.push_back(*arrived);
        }
        places.insert(places.end(), reached.begin(), reached.end());
    }
    return out;
}

}  // namespace pellora::sessions
