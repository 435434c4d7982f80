#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "providers/agent_program.hpp"

namespace pellora::sessions {

struct AgentRun;

// What a bridge hands to the rest of the shell, called by its threads.
class AgentRequestHandler {
public:
    virtual ~AgentRequestHandler() = default;
    // Every line that is not one of the protocol's own kinds, in order, read
    // and as the agent wrote it.
    virtual void on_agent_event(nlohmann::json line, std::string_view written) = 0;
    // One "req"; `cancel` is set once the agent withdraws it or ends.
    [[nodiscard]] virtual core::CommandResult<nlohmann::json> handle_agent_request(std::string_view op,
                                                                                  const nlohmann::json& payload,
                                                                                  const std::atomic<bool>& cancel) = 0;
    virtual void on_request_cancelled(std::string_view op, const nlohmann::json& payload, bool ended) = 0;
    // The process ended (its output has ended and it was reaped).
    virtual void on_agent_exit(std::uint64_t generation, providers::ChildEnd end, bool stop_requested) = 0;
    // A line of the process's error output as it may be echoed: secrets the
    // agent was handed are hidden. Nothing is hidden by default.
    [[nodiscard]] virtual std::string mask_secrets(std::string text) { return text; }
};

// One running pellora-agent process of a chat agent: carries commands to it
// and their answers back, serves its requests on four workers (and the two
// kinds that may wait for the person on threads of their own), echoes its
// error output and reports its end. Freed when the last holder lets go; its
// reader holds it until the output ends.
//
// Its locks (pending replies, requests in flight, the child's input and the
// child) are each held for one step only, never two at once.
class SidecarBridge : public std::enable_shared_from_this<SidecarBridge> {
public:
    // Starts the process in a session of its own, writes `init` as its first
    // line and starts the threads. The error is the failure's text; the
    // process is killed then. `family_marker` is the NAME=VALUE entry the
    // commands it runs carry in their environment: once it has ended,
    // whatever it started is ended too, as for a terminal agent.
    [[nodiscard]] static std::expected<std::shared_ptr<SidecarBridge>, std::string> start(
        providers::AgentSpawn spawn, std::string family_marker, std::uint64_t generation,
        std::shared_ptr<AgentRequestHandler> handler, const nlohmann::json& init);
    ~SidecarBridge();
    SidecarBridge(const SidecarBridge&) = delete;
    SidecarBridge& operator=(const SidecarBridge&) = delete;

    const std::uint64_t generation;

    // True from the start until the end of the output has been handled.
    [[nodiscard]] bool running() const { return m_running.load(); }

    // Sends a command ("c-N") and waits for its "ack".
    [[nodiscard]] core::CommandResult<nlohmann::json> request(std::string_view op, const nlohmann::json& members,
                                                              std::chrono::milliseconds limit = std::chrono::seconds(30));

    // One line to the process; false once its input is closed.
    [[nodiscard]] bool write_line(const nlohmann::json& line);

    // Asks the process to end ("shutdown"), kills it after 3 s, and returns
    // once it ended or 2 s more have passed.
    void shutdown();
    void kill();

    [[nodiscard]] pid_t pid() const;

private:
    struct Reply;
    struct InFlight {
        std::string op;
        nlohmann::json payload;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    struct Jobs;

    SidecarBridge(std::uint64_t generation, std::shared_ptr<providers::AgentChild> child,
                  std::shared_ptr<const AgentRun> run, std::shared_ptr<AgentRequestHandler> handler);

    [[nodiscard]] std::string next_command_id();
    void read_output();
    void work();
    void respond(const std::string& id);
    void end_family();

    std::shared_ptr<providers::AgentChild> m_child;
    std::shared_ptr<const AgentRun> m_run;
    std::shared_ptr<AgentRequestHandler> m_handler;
    std::atomic<std::uint64_t> m_counter{0};
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_stop_requested{false};
    std::mutex m_pending_lock;
    std::map<std::string, std::shared_ptr<Reply>> m_pending;
    std::mutex m_in_flight_lock;
    std::map<std::string, InFlight> m_in_flight;
    std::shared_ptr<Jobs> m_jobs;
};

// The process-wide counter every start takes its generation from (1, 2, …).
[[nodiscard]] std::uint64_t next_sidecar_generation();

}  // namespace pellora::sessions
