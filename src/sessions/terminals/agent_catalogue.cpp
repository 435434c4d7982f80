/*
 * Holds the fixed table of agent command lines and finds a row by id or a row's program on a path.
 * A caller normally gets a row from agent_cli_entry and passes it to find_agent_cli, which
 * searches for the row's command and not its id. The table has static storage, so the rows and
 * spans handed out stay valid while the program runs.
 */
#include "sessions/terminals/agent_catalogue.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/files.hpp"

namespace pellora::sessions {
namespace {

using namespace std::string_view_literals;

constexpr std::array claude_args{"--dangerously-skip-permissions"sv};
constexpr std::array codex_args{"--dangerously-bypass-approvals-and-sandbox"sv};
constexpr std::array gemini_args{"--yolo"sv};
constexpr std::array opencode_args{"--auto"sv};
constexpr std::array omp_args{"--auto-approve"sv};
constexpr std::array grok_args{"--always-approve"sv};
constexpr std::array cursor_args{"--force"sv};
constexpr std::array copilot_args{"--allow-all"sv};
constexpr std::array amp_args{"--dangerously-allow-all"sv};
// Two array elements because the flag and its value are separate arguments; joined in one string
// they would reach the program as a single argument.
constexpr std::array droid_args{"--auto"sv, "high"sv};

// Values are matched to the fields of AgentCliEntry by position, so a new row must keep their
// order. The prompt flag is filled only for FlagValue. Ids and commands can differ: "cursor" is
// run as "cursor-agent".
const AgentCliEntry catalogue[] = {
    {PromptMode::Argument, "", "claude", "Claude Code", "claude", "CC",
     "https://docs.anthropic.com/en/docs/claude-code/setup", claude_args},
    {PromptMode::Argument, "", "codex", "Codex", "codex", "CX", "https://github.com/openai/codex#installation",
     codex_args},
    {PromptMode::FlagValue, "--prompt-interactive", "gemini", "Gemini CLI", "gemini", "GM",
     "https://github.com/google-gemini/gemini-cli#installation", gemini_args},
    {PromptMode::Typed, "", "opencode", "OpenCode", "opencode", "OC", std::nullopt, opencode_args},
    {PromptMode::Argument, "", "pi", "pi", "pi", "PI", std::nullopt, {}},
    {PromptMode::Argument, "", "omp", "oh-my-pi", "omp", "OM", std::nullopt, omp_args},
    {PromptMode::Typed, "", "grok", "Grok", "grok", "GK", std::nullopt, grok_args},
    {PromptMode::Typed, "", "cursor", "Cursor", "cursor-agent", "CU", std::nullopt, cursor_args},
    {PromptMode::Typed, "", "copilot", "Copilot", "copilot", "CP", std::nullopt, copilot_args},
    {PromptMode::Typed, "", "amp", "Amp", "amp", "AM", std::nullopt, amp_args},
    {PromptMode::Typed, "", "droid", "Droid", "droid", "DR", std::nullopt, droid_args},
};

}  // namespace

std::span<const AgentCliEntry> agent_cli_catalogue() { return catalogue; }

const AgentCliEntry* agent_cli_entry(std::string_view kind) {
    auto it = std::find_if(std::begin(catalogue), std::end(catalogue), [&](const auto& row) { return row.id == kind; });
    // An unknown kind gives null, which callers must check before using the row.
    return it == std::end(catalogue) ? nullptr : &*it;
}

core::CommandResult<std::filesystem::path> find_agent_cli(const AgentCliEntry& row, std::string_view agent_path) {
    if (auto found = find_executable_on_path(agent_path, row.cmd)) return *found;
    return std::unexpected(core::command_error(
        "not_installed", fmt::format("{} ({}) isn't installed or isn't on your PATH.", row.name, row.cmd)));
}

}  // namespace pellora::sessions
