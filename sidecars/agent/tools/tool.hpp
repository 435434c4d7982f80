#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host_init.hpp"
#include "confinement/confinement.hpp"

namespace pellora::platform {
class HttpClient;
}

namespace pellora::agent {

class ShellLink;
class BackgroundJobs;

// What a tool call gives back: content blocks for the model ("text",
// "image"), whether it failed, and details the chat reads.
struct ToolOutcome {
    nlohmann::json content = nlohmann::json::array();
    bool is_error = false;
    nlohmann::json details;  // null or an object

    static ToolOutcome text(std::string text, bool is_error = false);
    // A failed call: the text the model reads, and in the details the
    // failure's `code` with the `fields` it names, which the chat says in
    // the person's language.
    static ToolOutcome failed(std::string text, std::string_view code, nlohmann::json fields = nlohmann::json::object());
};

// Who is calling: the agent itself (depth 0) or one of its helpers.
struct Caller {
    int depth = 0;
    std::optional<std::string> profile;
};

// Records a pellora event in the chat's conversation (an approval, the web
// mark, a view shown, a publication).
using ChatNote = std::function<void(const nlohmann::json& data)>;

// What a running tool may use.
struct ToolContext {
    const HostInit& init;
    ShellLink& shell;
    const platform::HttpClient& http;
    BackgroundJobs& jobs;
    const ResolvedModel& model;
    Caller caller;
    std::string call_id;
    const std::atomic<bool>& stop;               // the person stopped the turn
    std::function<void(std::string_view)> output;  // streamed output for the chat
    ChatNote note;
    // Runs a helper (the task tool); empty for helpers themselves.
    std::function<ToolOutcome(const nlohmann::json& args, ToolContext& context)> run_helper;
    // Set when the shell let the call through only on its built-in allowlist.
    std::optional<ConfinementNeed> confinement;
};

struct ToolSpec {
    std::string name;
    std::string description;
    nlohmann::json parameters;  // JSON schema of the arguments
    ToolOutcome (*run)(const nlohmann::json& args, ToolContext& context);
};

// Every tool this program has, in the order they are offered.
[[nodiscard]] const std::vector<ToolSpec>& all_tools();
[[nodiscard]] const ToolSpec* find_tool(std::string_view name);

// The tools of a helper profile ("maker", "research", "reviewer"; research
// when none is given); nothing for an unknown profile.
[[nodiscard]] std::vector<std::string> helper_tool_names(const std::string& profile);

// Text of at most `limit` bytes: the head and the tail of a longer text with
// a note of what was left out between them, cut at whole characters.
[[nodiscard]] std::string cut_middle(const std::string& text, std::size_t limit);

}  // namespace pellora::agent
