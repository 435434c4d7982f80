/*
 * Builds the variables and folder paths that an agent's processes work with. agent_process_env
 * collects what describes one agent and its session; terminal_environment lays those pairs, and
 * then the extras, over the application's own environment without the stripped names.
 * app_environment reads the process environment afresh on each call, so nothing is cached between
 * calls.
 */
#include "sessions/terminals/agent_env.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/files.hpp"
#include "core/text.hpp"
#include "sessions/session_runtime.hpp"

// Declared outside the namespace, because inside it the name would mean a different variable from
// the C library's.
extern char** environ;

namespace pellora::sessions {
namespace {

// Matched in full and with case: a longer name that merely begins like one of these stays.
constexpr std::string_view stripped_names[] = {
    "CLAUDECODE",     "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT", "CODEX_SANDBOX",
    "CODEX_SANDBOX_NETWORK_DISABLED", "INIT_CWD", "PNPM_SCRIPT_SRC_DIR", "npm_command",
    "npm_execpath",   "npm_node_execpath",
};
// Matched at the start of a name: "npm_config_cache" is stripped, while "npm_config" without the
// last underscore is not.
constexpr std::string_view stripped_prefixes[] = {"ORCA_", "npm_config_", "npm_lifecycle_", "npm_package_"};

}  // namespace

bool is_stripped_env_var(std::string_view name) {
    // A name that isn't valid UTF-8 counts as not stripped, so its variable is passed on.
    if (!core::is_valid_utf8(name)) return false;
    if (std::find(std::begin(stripped_names), std::end(stripped_names), name) != std::end(stripped_names)) return true;
    return std::any_of(std::begin(stripped_prefixes), std::end(stripped_prefixes),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

std::vector<std::string> app_environment(StripLeaks strip) {
    std::vector<std::string> out;
    // The environment pointer itself can be null, for instance after clearenv, hence the first
    // test.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        // Every text returned holds an equals sign, which terminal_environment relies on when it
        // splits them.
        if (eq == std::string_view::npos) continue;
        if (strip == StripLeaks::Yes && is_stripped_env_var(entry.substr(0, eq))) continue;
        out.emplace_back(entry);
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> do_not_track_default() {
    // Being set is what counts, whatever the value: DO_NOT_TRACK=0 or an empty one also suppresses
    // the default, and terminal_environment then passes the application's value on.
    if (std::getenv("DO_NOT_TRACK")) return std::nullopt;
    return std::pair<std::string, std::string>{"DO_NOT_TRACK", "1"};
}

std::filesystem::path bin_dir(const std::filesystem::path& data_dir) { return data_dir / "bin"; }
std::filesystem::path shell_dir(const std::filesystem::path& data_dir) { return data_dir / "shell"; }

std::string agent_command_path(const std::filesystem::path& data_dir, std::string_view login_path) {
    return bin_dir(data_dir).string() + ":" + std::string(login_path);
}

std::filesystem::path agent_dir(const std::filesystem::path& session_folder, std::string_view agent_id) {
    return session_folder / ".pellora" / "agents" / agent_id;
}

std::optional<std::filesystem::path> project_shared_dir(const std::filesystem::path& data_dir,
                                                        std::string_view project_id) {
    auto dir = core::project_dir(data_dir, project_id);
    if (!dir) return std::nullopt;
    return *dir / "shared";
}

std::filesystem::path agent_auth_dir(const std::filesystem::path& data_dir, std::string_view session_id) {
    return data_dir / "agent-auth" / session_id;
}

// Must spell the name just as agent_process_env does, because processes are recognised by finding
// this text in their environment.
std::string agent_token_marker(std::string_view agent_token) {
    return "PELLORA_AGENT_TOKEN=" + std::string(agent_token);
}

// agent_path is the login PATH without the in-session command's folder, which is put in front
// here. LANG falls back to en_US.UTF-8 when it is unset or not valid UTF-8.
EnvPairs agent_process_env(const OpenSession& session, const SessionRuntime& rt, std::string_view agent_path,
                           std::string_view agent_id, std::string_view agent_token) {
    const char* lang = std::getenv("LANG");
    std::string project_id = session_project_id(session);
    EnvPairs env{
        {"PATH", agent_command_path(rt.data_dir, agent_path)},
        {"LANG", lang && core::is_valid_utf8(lang) ? std::string(lang) : std::string("en_US.UTF-8")},
        {"PELLORA_SESSION_ID", session.id},
        {"PELLORA_AGENT_ID", std::string(agent_id)},
        {"PELLORA_PROJECT_ID", project_id},
        {"PELLORA_SESSION_DIR", session.folder.string()},
        {"PELLORA_PANEL_URL", session.panel_addresses().origin},
        {"PELLORA_AGENT_TOKEN", std::string(agent_token)},
        {"PELLORA_CONFIG_DIR", agent_auth_dir(rt.data_dir, session.id).string()},
        {"PELLORA_PROFILE", "default"},
    };
    if (auto shared = project_shared_dir(rt.data_dir, project_id)) {
        std::error_code ec;
        // The variable is given only when the folder exists; with the error code, a failed check
        // counts as absent instead of throwing.
        if (std::filesystem::is_directory(*shared, ec)) env.emplace_back("PELLORA_SHARED_DIR", shared->string());
    }
    if (auto api = rt.api_base()) env.emplace_back("PELLORA_API_URL", *api);
    if (auto dnt = do_not_track_default()) env.push_back(*dnt);
    return env;
}

std::vector<std::string> terminal_environment(const EnvPairs& agent_vars, const EnvPairs& extras) {
    std::vector<std::pair<std::string, std::string>> ordered;
    std::map<std::string, std::size_t> index;
    // A repeated name keeps its first position and takes the new value. If the application has
    // TERM=dumb as its third entry, the third entry becomes TERM=xterm-256color and no second TERM
    // is added.
    auto set = [&](const std::string& name, const std::string& value) {
        if (auto it = index.find(name); it != index.end()) ordered[it->second].second = value;
        else {
            index.emplace(name, ordered.size());
            ordered.emplace_back(name, value);
        }
    };
    for (const auto& entry : app_environment(StripLeaks::Yes)) {
        // The first equals sign ends the name, so a value may contain more of them: "A=b=c" gives
        // A and "b=c".
        auto eq = entry.find('=');
        set(entry.substr(0, eq), entry.substr(eq + 1));
    }
    set("TERM", "xterm-256color");
    set("COLORTERM", "truecolor");
    // These pairs aren't checked against the stripped names; only the application's own variables
    // are.
    for (const auto& [name, value] : agent_vars) set(name, value);
    // Set last, so an extra wins over an agent variable of the same name, PATH included.
    for (const auto& [name, value] : extras) set(name, value);
    std::vector<std::string> out;
    out.reserve(ordered.size());
    for (const auto& [name, value] : ordered) out.push_back(name + "=" + value);
    return out;
}

}  // namespace pellora::sessions
