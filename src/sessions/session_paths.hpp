#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The session folder's path rules, in one place for the policy and the
// panel: how an agent's path text is read (lexically, as the file tools open
// it beneath the folder; or as the kernel walks it, for what a command opens)
// and whether the result lies beneath the session folder.
namespace pellora::sessions {

// What an agent meant by a path it wrote, taken against the session folder.
struct ResolvedPath {
    std::filesystem::path resolved;    // absolute, links of its existing part resolved
    std::filesystem::path normalized;  // absolute, lexically cleaned, links untouched
    std::string display;               // relative with "/" when inside, else the whole resolved path
    bool inside = false;               // resolved lies within the (canonical) session folder
};

// The file tools' reading: ".." is removed before links are followed, as
// the agent's file tools open the cleaned path beneath the session folder.
// Never fails: missing parts only shorten what is resolved.
[[nodiscard]] ResolvedPath resolve_session_path(const std::filesystem::path& session_folder, std::string_view text);

// What the agent's own file tools (read, look, write, edit) touch for a path
// text: the text as written, against the session folder, without the
// shorthands above ("~", "file://", a leading "@", other spaces), which those
// tools don't read: "~/notes.md" is a folder named "~" in the session. The
// policy judges file calls by it, so that a card names the file the tool
// will touch.
[[nodiscard]] ResolvedPath resolve_tool_path(const std::filesystem::path& session_folder, std::string_view text);

// Where a program that opens `text` (from the session folder as its working
// folder) really arrives: each link is followed before a later ".." applies,
// as the kernel walks a path. The part that doesn't exist is appended
// lexically. Nothing when the links loop. `passing`, when given, sees every
// place the walk passes through on the way, links included.
[[nodiscard]] std::optional<std::filesystem::path> resolve_like_kernel(
    const std::filesystem::path& session_folder, std::string_view text,
    const std::function<void(const std::filesystem::path&)>& passing = {});

// A command's path argument stays inside the session folder, walked as the
// kernel walks it.
[[nodiscard]] bool command_path_inside(const std::filesystem::path& session_folder, std::string_view text);

// The parts of a "/"-separated relative path, empty parts included.
[[nodiscard]] std::vector<std::string_view> split_path_parts(std::string_view path);

// The part of `path` below `folder` (whole components), or nothing.
[[nodiscard]] std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                              const std::filesystem::path& folder);

}  // namespace pellora::sessions
