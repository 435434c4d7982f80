/*
 * Finds the programs of the agent catalogue, asks each found one for its version and turns the
 * results into JSON rows. detect_agent_clis works out the agent PATH once and gives each catalogue
 * row a thread, which searches, probes, emits its event and stores the row in its own slot. When
 * all threads have ended without a failure, the rows replace the runtime's list under
 * detected_lock; detected_version reads that list under the same lock.
 */
#include "sessions/terminals/agent_detect.hpp"

#include <exception>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "sessions/terminals/agent_catalogue.hpp"
#include "sessions/terminals/agent_env.hpp"
#include "sessions/terminals/login_path.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {
namespace {

constexpr std::size_t detect_total = 11;

bool only_blank(std::string_view text) { return text.find_first_not_of(" \t\n\f\r") == std::string_view::npos; }

std::string_view trim_white(std::string_view text) {
    constexpr std::string_view white = " \t\n\v\f\r";
    auto start = text.find_first_not_of(white);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(white) - start + 1);
}

nlohmann::json detect_one_cli(SessionRuntime& rt, const AgentCliEntry& row, const std::string& agent_path) {
    auto found = find_executable_on_path(agent_path, row.cmd);
    std::optional<std::string> version;
    // A program that isn't found is never probed, so its path and version are both null; one whose
    // probe yields nothing keeps its path with a null version.
    if (found) version = spawn_version_probe(*found, agent_path);
    nlohmann::json out = {
        {"id", row.id},
        {"name", row.name},
        {"cmd", row.cmd},
        {"mono", row.mono},
        {"found", found.has_value()},
        {"path", found ? nlohmann::json(found->string()) : nlohmann::json(nullptr)},
        {"version", version ? nlohmann::json(*version) : nlohmann::json(nullptr)},
        {"install", row.install ? nlohmann::json(*row.install) : nlohmann::json(nullptr)},
    };
    // Only the emitted copy carries the total; the row that is returned and kept does without it.
    nlohmann::json event = out;
    event["total"] = detect_total;
    rt.emit("session://detect", event);
    return out;
}

}  // namespace

// With out "\n" and err "\nfoo 1.2\n", the error output is read, its empty first line is skipped
// and the answer is "foo 1.2".
std::optional<std::string> version_line(std::string_view out, std::string_view err) {
    // Cleaned like any outside text shown to the person: invalid bytes
    // become U+FFFD and control characters go, line feeds kept for the split.
    std::string decoded = core::sanitize_text(only_blank(out) ? err : out, core::Newlines::Keep);
    std::string_view rest = decoded;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = trim_white(rest.substr(0, nl));
        if (!line.empty()) return core::first_chars(line, 80);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return std::nullopt;
}

std::optional<std::string> spawn_version_probe(const std::filesystem::path& program, std::string_view agent_path) {
    std::vector<std::string> env;
    // The application's own PATH is dropped before the agent's is added, since with two PATH
    // entries it would be unclear which one counts.
    for (auto& entry : app_environment(StripLeaks::No))
        if (!entry.starts_with("PATH=")) env.push_back(std::move(entry));
    env.push_back("PATH=" + std::string(agent_path));
    auto ran = run_captured_within(program.string(), {"--version"}, std::move(env), ErrorOutput::Capture,
                                   std::chrono::seconds(8));
    if (!ran || !*ran) return std::nullopt;
    return version_line((*ran)->out, (*ran)->err);
}

core::CommandResult<nlohmann::json> detect_agent_clis(SessionRuntime& rt, bool refresh) {
    const std::string agent_path = agent_login_path(rt, refresh);
    auto catalogue = agent_cli_catalogue();
    std::vector<nlohmann::json> rows(catalogue.size());
    // Not a vector of bool: that packs its flags into shared bytes, so threads setting
    // neighbouring ones would race.
    std::vector<char> failed(catalogue.size(), 0);
    {
        // The block's end joins the threads, so rows and failed are complete, and no longer
        // written to, when they are read below.
        std::vector<std::jthread> threads;
        threads.reserve(catalogue.size());
        for (std::size_t i = 0; i < catalogue.size(); ++i) {
            threads.emplace_back([&, i] {
                try {
                    rows[i] = detect_one_cli(rt, catalogue[i], agent_path);
                } catch (const std::exception&) {
                    failed[i] = 1;
                }
            });
        }
    }
    // One failed row fails the whole call before the kept list is touched, so the rows of an
    // earlier detection stay.
    for (char f : failed)
        if (f) return std::unexpected(core::command_error("internal", "detection thread panicked"));
    {
        std::lock_guard lock(rt.detected_lock);
        rt.detected_agents = rows;
    }
    std::string shell = std::filesystem::path(user_shell()).filename().string();
    // The JSON library throws when it serializes text that isn't valid UTF-8.
    if (shell.empty() || !core::is_valid_utf8(shell)) shell = "zsh";
    return nlohmann::json{{"clis", rows}, {"shell", shell}};
}

std::optional<std::string> detected_version(const SessionRuntime& rt, std::string_view kind) {
    std::lock_guard lock(rt.detected_lock);
    for (const auto& row : rt.detected_agents)
        if (row.value("id", "") == kind && row.contains("version") && row["version"].is_string())
            return row["version"].get<std::string>();
    return std::nullopt;
}

}  // namespace pellora::sessions
