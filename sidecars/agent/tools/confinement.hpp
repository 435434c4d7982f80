#pragma once

#include <linux/filter.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellora::agent {

// A command the shell let through only because the built-in allowlist did
// runs with the kernel holding it to what such commands need: it writes
// nothing (but /dev/null), runs programs only from the system's folders and
// the folders of PATH, opens no socket, and, while the conversation has read
// outside content, reads only the system's folders and the session folder.
// The shell's decision says so; a command without it runs as it is. Where
// the kernel has no Landlock the shell asks instead, and a command that
// still comes with the need doesn't run.
struct ConfinementNeed {
    bool tainted = false;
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

    // In the forked child, before exec: no new privileges, the socket filter,
    // then the Landlock domain. Answers 0, or the errno of the step that failed.
    [[nodiscard]] int apply_in_child() const noexcept;

private:
    friend std::expected<std::optional<Confinement>, std::string> prepare_confinement(
        const ConfinementNeed& need, const std::filesystem::path& session_dir,
        const std::map<std::string, std::string>& env);

    int m_ruleset = -1;
    std::vector<sock_filter> m_filter;  // empty where this build knows no filter for the machine
};

// The confinement of a command run in `session_dir` with `env` (its PATH and
// HOME count); an error text where the kernel has no Landlock or the rules
// couldn't be made (the command must not run).
[[nodiscard]] std::expected<std::optional<Confinement>, std::string> prepare_confinement(
    const ConfinementNeed& need, const std::filesystem::path& session_dir,
    const std::map<std::string, std::string>& env);

}  // namespace pellora::agent
