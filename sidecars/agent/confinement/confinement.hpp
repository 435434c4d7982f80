#pragma once

#include <linux/filter.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "confinement/session_view.hpp"
#include "confinement/tainted_identity.hpp"

namespace pellora::agent {

// A command the shell let through only because the built-in allowlist did
// runs with the kernel holding it to what such commands need: it writes
// nothing (but /dev/null), changes no file's mode, owner, times or
// attributes, runs programs only from the system's folders and the folders
// of PATH, opens no socket, never opens a terminal or console, and, while
// the conversation has read outside content, reads only the system's
// folders and the session folder.
// The shell's decision says so; a command without it runs as it is. Where
// the kernel has no Landlock the shell asks instead, and a command that
// still comes with the need doesn't run.
// What a confined command may use, so that a runaway one (a filter building
// an endless array, sort reading /dev/zero) ends instead of taking the
// machine: memory for all the agent's running commands together, processor
// time per process, and time on the clock for the whole command. Searching
// a large repository stays far below each. The memory budget is held by the
// agent's cgroup where this machine lets the agent make one (`CommandCgroup`);
// elsewhere a command gets what the others leave of it, each process an
// equal share of that for its data (RLIMIT_DATA: heap and private writable
// mappings, so the address space threads reserve and files read by mapping
// don't count), a share for each command of the line (`MemoryPlace`).
struct RunLimits {
    std::uint64_t memory_bytes = 4ULL << 30;
    std::chrono::seconds cpu{300};
    std::chrono::seconds wall{600};
};

// A command of a fenced line that runs outside the fence, by a person's
// rule (or the in-session command beside one): where bash starts it in the
// line's text and the words it may run with (tools/fence_gate).
struct OutsideCommand {
    std::size_t at = 0;
    std::vector<std::string> words;
    std::vector<bool> patterns;  // per word: a pattern bash fills in with names
    bool allowlisted = false;    // a command of the allowlist: its rule keeps terminals shut
};

struct ConfinementNeed {
    bool tainted = false;
    RunLimits limits;
    // The programs the line names: one PATH finds outside the system's
    // folders (rg from ~/.cargo/bin) may run, that file alone.
    std::vector<std::string> programs;
    // The simple commands of the line, among which the memory budget is
    // shared where no cgroup holds it.
    unsigned commands = 1;
    // False for a line the allowlist let through beside the in-session
    // command, which must reach the app, the backend and its sign-in: it runs
    // as it is, and only memory and processor time are limited (its filters
    // may run away as well; the command itself may wait on the backend).
    bool kernel = true;
    // The commands of the line that run outside the fence. With any, what
    // runs inside it runs no program but those the line names and
    // `own_programs` (whatever an earlier command outside made, a later one
    // inside can't start a program of it), and the line has no clock unless
    // `clock` says so: what a rule lets through may run as long as it runs
    // unconfined.
    std::vector<OutsideCommand> outside;
    // With commands outside: the line keeps its clock anyway, for a fenced
    // command that follows its input until stopped (tail -f).
    bool clock = true;
    // The files the line's own machinery runs: its shell, and the pass that
    // hands a command to the fence's keeper.
    std::vector<std::filesystem::path> own_programs;
};

// The confinement built in the parent, before the fork: the child only has to
// apply it, with system calls alone, as a child of a threaded program must.
class Confinement {
public:
    Confinement() = default;
    Confinement(Confinement&& other) noexcept;
    Confinement& operator=(Confinement&& other) noexcept;
    Confinement(const Confinement&) = delete;
    Confinement& operator=(const Confinement&) = delete;
    ~Confinement();

    // In the forked child, before exec: while tainted, its view of the files
    // (`SessionView`) and, as root, nobody's identity (`TaintedIdentity`);
    // no new privileges, the syscall filter, then the Landlock domain.
    // Answers 0, or the errno of the step that failed.
    [[nodiscard]] int apply_in_child() const noexcept;

    // The environment the command gets: what programs read to work (PATH,
    // HOME, the language, the terminal's kind, the session's ids). The
    // agent's token, the panel's address, the sign-in's folder and whatever
    // else the person's environment carried (keys, tokens, settings that
    // make a tool read other files or run programs, such as
    // GIT_EXTERNAL_DIFF or POSIXLY_CORRECT, which changes how options are
    // read) stay out. While tainted the person's own settings files stay
    // unread: the view hides the home, and where it doesn't git is told
    // there are none, as it would otherwise find ~/.gitconfig (access(2)
    // passes, Landlock refuses only the open) and stop every command with
    // "unknown error occurred while reading the configuration files".
    [[nodiscard]] std::map<std::string, std::string> environment(const std::map<std::string, std::string>& env) const;

private:
    friend std::expected<std::optional<Confinement>, std::string> prepare_confinement(
        const ConfinementNeed& need, const std::filesystem::path& session_dir,
        const std::map<std::string, std::string>& env);

    int m_ruleset = -1;
    bool m_tainted = false;
    std::vector<sock_filter> m_filter;  // empty where this build knows no filter for the machine
    bool m_own_proc = false;            // reads are confined: the command's own /proc folder is added in the child
    std::optional<SessionView> m_view;  // none where this program can't make one
    std::optional<TaintedIdentity> m_identity;
};

// Where `env`'s PATH finds `name`, as bash looks: the first folder holding a
// file of that name it may run.
[[nodiscard]] std::optional<std::filesystem::path> program_on_path(const std::string& name,
                                                                   const std::map<std::string, std::string>& env);

// The confinement of a command run in `session_dir` with `env` (its PATH and
// HOME count); an error text where the kernel has no Landlock or the rules
// couldn't be made (the command must not run).
[[nodiscard]] std::expected<std::optional<Confinement>, std::string> prepare_confinement(
    const ConfinementNeed& need, const std::filesystem::path& session_dir,
    const std::map<std::string, std::string>& env);

}  // namespace pellora::agent
