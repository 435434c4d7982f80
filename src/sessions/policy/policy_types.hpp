#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

class OpenSession;

// Who asks the policy host: one built-in agent of one open session, and the
// process generation of that agent that asked (0 when the shell itself asks).
// Built for each call and dropped after it.
struct PolicyContext {
    std::string session_id;
    std::string agent_id;
    std::filesystem::path session_dir;  // canonical
    std::string project_id;             // may be empty
    std::optional<std::filesystem::path> builtin_skills_dir;  // none once the runtime is gone
    std::optional<std::filesystem::path> app_data_dir;        // none once the runtime is gone
    std::uint64_t gen = 0;
    // The kernel can confine what the allowlist alone lets through (Landlock).
    bool commands_confinable = true;
    // And once the conversation has read the web: as root such a command runs
    // as nobody, which takes a user namespace and an idmapped mount here.
    bool tainted_commands_confinable = true;
    // The PATH the agent gives its commands, so that questions to git ask
    // the git they run; empty where it isn't known (the app's own then).
    std::string command_path;
    // Where the command being judged starts, when an earlier command of its
    // line changed folder (cd site && git status); empty: the session folder.
    std::filesystem::path working_dir;

    [[nodiscard]] const std::filesystem::path& folder() const { return working_dir.empty() ? session_dir : working_dir; }
};

// The context of an agent of an open session, with the runtime's folders
// while the runtime is there.
[[nodiscard]] PolicyContext policy_context_for(const OpenSession& session, std::string_view agent_id,
                                               std::uint64_t gen);

// One tool call the agent wants to make. Every member is optional; a missing
// member or one of another type takes the default.
struct Decide {
    std::string call_id;
    std::string tool;
    nlohmann::json args;  // null unless an object was sent
    std::string trigger;  // "child" for a helper's call
    std::uint64_t depth = 0;
    std::optional<std::string> profile;
    nlohmann::json conversation;  // null unless an object was sent

    // A call made by a helper the agent started.
    [[nodiscard]] bool from_helper() const { return trigger == "child" || depth != 0; }
    // The pellora tool's action arguments: the tool's own arguments are the
    // action's name and, under "args", what the action reads. An empty
    // object when they are missing or no object.
    [[nodiscard]] const nlohmann::json& action_args() const;
};

// The members of a "policy.decide" request (other members are ignored).
[[nodiscard]] Decide read_decide(const nlohmann::json& payload);

// A command of a line that runs outside the kernel's fence while the rest of
// the line runs inside it: one a person's rule lets through (or the
// in-session command beside it). The agent starts it through the fence's
// keeper, which runs it only with these words.
struct OutsideCommand {
    std::size_t at = 0;               // where bash starts it in the line's text
    std::vector<std::string> words;   // what it runs, its program first
    std::vector<bool> patterns;       // per word: a pattern bash fills in with names
    // A command the allowlist knows: its rule keeps terminals shut to it.
    bool allowlisted = false;
};

// How the agent confines a command the built-in allowlist alone let through.
struct CommandConfinement {
    bool tainted = false;  // reads are held to the system's folders and the session folder
    // The programs the line names; one PATH finds in the person's home (rg
    // from ~/.cargo/bin) runs, that file alone, not its folder.
    std::vector<std::string> programs;
};

// What the host answers about a tool call or a panel command.
struct PolicyVerdict {
    enum class Kind { Allow, Deny, Ask };
    Kind kind = Kind::Allow;
    std::string reason;       // Deny
    nlohmann::json approval;  // Ask: the approval card
    std::optional<CommandConfinement> confine;  // Allow
    // Allow: run unconfined, but within the limits of memory and processor
    // time (a line of the allowlist's beside the in-session command).
    bool limits = false;
    // Allow: {"source", "detail"} when this call is what made the
    // conversation count as having read the web.
    nlohmann::json tainted;
    // Allow, confined or within limits: the simple commands of the line.
    std::size_t segments = 0;
    // Allow, confined: the commands that run outside the fence, and whether
    // such a line keeps its clock.
    std::vector<OutsideCommand> outside;
    bool clock = true;

    [[nodiscard]] static PolicyVerdict allow() { return {}; }
    [[nodiscard]] static PolicyVerdict allow_confined(bool tainted, std::vector<std::string> programs = {}) {
        return {Kind::Allow, {}, nullptr, CommandConfinement{tainted, std::move(programs)}, false, nullptr};
    }
    [[nodiscard]] static PolicyVerdict deny(std::string reason) {
        return {Kind::Deny, std::move(reason), nullptr, {}, false, nullptr};
    }
    [[nodiscard]] static PolicyVerdict ask(nlohmann::json approval) {
        return {Kind::Ask, {}, std::move(approval), {}, false, nullptr};
    }
};

// {"decision": "allow"} (with "confine": {"tainted", "programs"} for a command to run
// confined, and in it "outside": [{"at", "words", "patterns", "allowlisted"}] for the
// commands of its line that run outside the fence, with "clock": false where the line then
// runs without its clock, "limits": true for one to run unconfined
// within limits, "segments": the line's simple commands with either, and
// "taint": {"source", "detail"} when the call marked the
// conversation; agents that don't know them ignore them), {"decision": "deny",
// "reason"} or {"decision": "ask", "approval"}: the answer to "policy.decide".
[[nodiscard]] nlohmann::json policy_decision_json(const PolicyVerdict& verdict);

}  // namespace pellora::sessions
