#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellora::agent {

// What a tainted confined command sees of the files around it, built in a
// mount namespace of its own before its exec. Landlock already keeps it
// from reading the app's records and the person's home; here they read as
// they would with nothing to hide, not as refusals that change what a line
// prints and how it ends:
// - Of the session's .pellora the names stay (git lists the folder as
//   unconfined), but every folder there is empty of what it holds and
//   every file is empty, but the agent's own output folder, shown as it is:
//   a walk (grep -rn foo .) finds the session's own files and ends as it
//   would. .pellora itself is not covered, so `ls -la` shows it as it is.
// - The person's home is an empty folder but for the session folder when it
//   lies there (shown with its parent folder, so `..` lists as it is),
//   PATH's folders there (`which` finds what it finds unconfined; only the
//   programs the line names run), the programs the line names that PATH
//   finds there, and the person's git ignore patterns at git's own place
//   for them: their settings (~/.magic, ~/.jq, ~/.gitconfig) are absent,
//   not refused.
// - As root, the folder above the session that nobody can't pass is
//   mounted first with root's files shown as nobody's (`TaintedIdentity`),
//   so the session's files read, and name their owner, as unconfined.
struct ViewStep {
    enum class Kind {
        idmapped,  // root: `path` mounted again with root's files as nobody's
        keep,      // a copy of the mount tree at `path`, kept detached in `slot`
        cover,     // an empty file system over the folder `path`, `text` its options
        folder,    // a folder made at `path` with `mode`
        file,      // a file made at `path` with `mode`, holding `text`
        attach,    // the copy in `slot` shown at `path`
        uncover,   // what covers `path` taken away again
    };
    Kind kind;
    std::string path;
    std::string text;
    unsigned mode = 0;
    int slot = -1;
    // Made or attached: the Landlock rights the command gets on it (for a
    // folder, on all it holds, what is attached below it too).
    std::uint64_t allowed = 0;
};

struct SessionView {
    std::vector<ViewStep> steps;
    int slots = 0;
    // The home is covered: git finds none of the person's settings there.
    bool hides_home = false;
    // The session is shown again in the covered home, whose folders are
    // another file system git's search for a repository would stop at,
    // where nothing else would stop it: it is told to go on, so that it
    // says what it says unconfined ("not a git repository").
    bool git_across_file_systems = false;
    // Whose what the view makes is (-1: the command's own, as made).
    uid_t owner_uid = static_cast<uid_t>(-1);
    gid_t owner_gid = static_cast<gid_t>(-1);
    // Maps for a user namespace of the command's own, where it has no right
    // over its mount namespace (a person's account outside a run's user
    // namespace): its ids mapped to themselves.
    std::string uid_map, gid_map;
    // Root: nobody's namespace, for the idmapped step.
    int nobody_namespace = -1;
};

struct ViewPlaces {
    std::filesystem::path session;              // canonical
    std::optional<std::filesystem::path> home;  // canonical; none where it isn't covered
    std::string agent_id;                       // whose output folder is shown, or empty
    // Programs found in the home: the file, and where the line finds it.
    struct Program {
        std::filesystem::path file, at;
    };
    std::vector<Program> programs;
    // PATH's folders in the home, as PATH names them.
    std::vector<std::filesystem::path> path_folders;
    std::optional<std::string> ignore_patterns;
    // Root: the folder mounted with root's files as nobody's, and nobody's namespace and ids.
    std::optional<std::filesystem::path> idmapped;
    int nobody_namespace = -1;
    uid_t nobody_uid = 65534;
    gid_t nobody_gid = 65534;
};

// Whether this program can build a view for its commands: as root always;
// otherwise where it may make a user namespace with a mount namespace (found
// once). Where it can't, a tainted command sees the refusals.
[[nodiscard]] bool session_views_possible();

// The home to cover, from the command's HOME: none where it is not a folder,
// is the root folder, lies in the session folder or is its parent, or holds
// a folder the command reads from the system.
[[nodiscard]] std::optional<std::filesystem::path> coverable_home(const std::filesystem::path& session,
                                                                  const std::optional<std::filesystem::path>& home);

[[nodiscard]] SessionView plan_session_view(const ViewPlaces& places);

// In the command's process before its exec, with system calls alone: the
// mount namespace and the view, with reading what it made allowed in the
// Landlock ruleset. Answers 0 or the errno of the step that failed.
[[nodiscard]] int enter_session_view(const SessionView& view, int ruleset) noexcept;

}  // namespace pellora::agent
