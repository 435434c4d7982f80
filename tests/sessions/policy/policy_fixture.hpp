#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/policy_types.hpp"

namespace pellora::testing {

// A data folder with one session of project "p1", the project's shared
// folder, another project, the personal agent folder and shipped skills:
// the places the policy tells apart.
struct PolicyPlaces {
    TempDir temp;
    std::filesystem::path data = std::filesystem::canonical(temp.path()) / "data";
    std::filesystem::path session = data / "sessions" / "s0123456789ab";
    std::filesystem::path skills = data / "resources" / "skills";

    PolicyPlaces() {
        for (const auto& dir : {session / "work", data / "projects" / "p1" / "shared", data / "projects" / "p2",
                                data / "agent" / "skills" / "tone", skills / "brief"})
            std::filesystem::create_directories(dir);
    }

    [[nodiscard]] sessions::PolicyContext context(std::uint64_t gen = 1) const {
        sessions::PolicyContext c;
        c.session_id = "s0123456789ab";
        c.agent_id = "a1b2c3";
        c.session_dir = session;
        c.project_id = "p1";
        c.builtin_skills_dir = skills;
        c.app_data_dir = data;
        c.gen = gen;
        return c;
    }
};

// An agent's policy state in `mode` with the person's `rules`, its
// conversation marked as having read the web when `tainted`.
inline sessions::PolicyFile policy_state(bool tainted, std::vector<sessions::PolicyRule> rules = {},
                                         std::string mode = "allowlist") {
    sessions::PolicyFile state;
    state.mode = std::move(mode);
    state.rules = std::move(rules);
    if (tainted) state.taint = sessions::Taint{{sessions::TaintSource{"web_fetch", "https://example.com", 1}}, 1};
    return state;
}

// The policy's answer to the agent running `command` with its bash tool.
inline sessions::Evaluation decide_command(const sessions::PolicyContext& context, const sessions::PolicyFile& state,
                                           const std::string& command) {
    sessions::Decide request;
    request.call_id = "c1";
    request.tool = "bash";
    request.args = {{"command", command}};
    return sessions::evaluate_tool_call(context, state, request);
}

// What the person reads on the card a call asks with, or "(allowed)".
inline std::string detail_of(const sessions::Evaluation& outcome) {
    return outcome.kind == sessions::Evaluation::Kind::Ask ? outcome.approval.value("detail", "") : std::string("(allowed)");
}

// A variable of the app's environment (which the agent's commands, and the
// policy's questions to git, start from) set for the life of one test.
class SetVariable {
public:
    SetVariable(const char* name, const std::string& value) : m_name(name) {
        if (const char* was = std::getenv(name)) m_was = was;
        ::setenv(name, value.c_str(), 1);
    }
    ~SetVariable() { m_was ? ::setenv(m_name, m_was->c_str(), 1) : ::unsetenv(m_name); }
    SetVariable(const SetVariable&) = delete;
    SetVariable& operator=(const SetVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_was;
};

}  // namespace pellora::testing
