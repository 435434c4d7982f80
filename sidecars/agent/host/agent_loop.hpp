#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host_init.hpp"
#include "tools/tool.hpp"

namespace pellora::platform {
class HttpClient;
}

namespace pellora::agent {

class ShellLink;
class BackgroundJobs;

// Who hears what a loop does: the chat for the agent itself, a step list for
// a helper.
class LoopObserver {
public:
    virtual ~LoopObserver() = default;
    virtual void message_started(const nlohmann::json& message) = 0;
    virtual void message_changed(const nlohmann::json& changes) = 0;
    virtual void message_ended(const nlohmann::json& message) = 0;
    virtual void tool_started(const nlohmann::json& call) = 0;
    virtual void tool_output(const std::string& call_id, std::string_view chunk) = 0;
    virtual void tool_ended(const nlohmann::json& call, const nlohmann::json& result) = 0;
    // A record for the chat ("approval_asked", "approval_answered",
    // "taint_set", "view_shown", "published").
    virtual void note(const nlohmann::json& data) = 0;
};

struct LoopSetup {
    const HostInit& init;
    ShellLink& shell;
    const platform::HttpClient& http;
    BackgroundJobs& jobs;
    ResolvedModel model;
    nlohmann::json credential;
    std::string system_prompt;
    std::vector<std::string> tool_names;  // "web_search" means the provider's own search
    Caller caller;
    nlohmann::json conversation = nlohmann::json::object();  // {"resumed", "source"} for the policy
    std::uint64_t step_limit = 50;
    std::function<ToolOutcome(const nlohmann::json& args, ToolContext& context)> run_helper;
};

enum class LoopEnd { Done, Failed, Stopped, StepLimit };

struct LoopResult {
    LoopEnd end = LoopEnd::Done;
    std::uint64_t rounds = 0;     // tool rounds taken
    nlohmann::json last_message;  // the last assistant message
};

// Asks the model, runs the tool calls it makes (each one only after the
// shell's policy allowed it), and asks again, until the model answers
// without tools, fails, is stopped or has used up its rounds. `messages`
// grows by every message of the loop.
LoopResult run_agent_loop(const LoopSetup& setup, nlohmann::json& messages, LoopObserver& observer,
                          const std::atomic<bool>& stop);

}  // namespace pellora::agent
