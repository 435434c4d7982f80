#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "sessions/policy/policy_file.hpp"
#include "sessions/policy/policy_host.hpp"

namespace pellora::sessions {

// One built-in agent's permission state in the host: its file, plus what is
// never written: answers not yet collected by the agent's wait, the process
// generations that ended, and the count of changes so far (`rev`), which
// every snapshot carries so that the chat can drop an older one arriving late.
struct PolicyState {
    PolicyFile file;
    std::map<std::string, std::pair<nlohmann::json, nlohmann::json>> answers;  // call id → (approval, answer)
    std::set<std::uint64_t> ended;
    std::uint64_t rev = 0;
};

// The agent's state as the chat shows it: mode, taint, the built-in and the
// person's rules, allowances, the waiting cards' call ids, and rev.
[[nodiscard]] nlohmann::json policy_snapshot(const PolicyState& state);

// The policy of one open session's built-in agents. One lock serialises all
// of it, policy.json reads and writes included; no other lock is taken under
// it, and the change callback runs after it is released.
class SessionPolicyHost final : public PolicyHost {
public:
    using ChangeCallback = std::function<void(const PolicyContext&, const nlohmann::json& snapshot)>;
    explicit SessionPolicyHost(ChangeCallback on_change);

    [[nodiscard]] PolicyVerdict decide(const PolicyContext& context, const Decide& request) override;
    [[nodiscard]] nlohmann::json wait(const PolicyContext& context, std::string_view call_id) override;
    void withdraw_approval(const PolicyContext& context, std::string_view call_id) override;
    [[nodiscard]] core::CommandResult<nlohmann::json> panel_op(const PolicyContext& context,
                                                                const nlohmann::json& op) override;
    [[nodiscard]] std::optional<nlohmann::json> snapshot(const PolicyContext& context) override;
    [[nodiscard]] std::optional<std::string> gate_panel_command(const OpenSession& session,
                                                                std::string_view agent_id,
                                                                const nlohmann::json& request) override;
    [[nodiscard]] bool report_taint(const PolicyContext& context, const nlohmann::json& report) override;
    void note_agent_ended(const PolicyContext& context) override;
    void report_shell_read(const OpenSession& session, std::string_view agent_id, std::string detail) override;

    // The person's answer to the card of a call: allow, allow_always,
    // allow_session or deny. Answers {"policy": snapshot}.
    [[nodiscard]] core::CommandResult<nlohmann::json> answer_approval(const PolicyContext& context,
                                                                       std::string_view call_id,
                                                                       std::string_view answer);

private:
    PolicyState& state_for(const PolicyContext& context);  // with m_lock held
    // Counts the change, saves and makes the snapshot; with m_lock held.
    nlohmann::json record_change(const PolicyContext& context, PolicyState& state);
    // Adds the source to the agent's taint, saves and announces the state;
    // true when the conversation was clean until now.
    bool add_reported_source(const PolicyContext& context, TaintSource source);
    core::CommandResult<nlohmann::json> change_settings(const PolicyContext& context, const nlohmann::json& op,
                                                        std::string_view name);

    ChangeCallback m_on_change;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, PolicyState> m_states;
};

// Adds a source to the conversation's taint: true when it was not tainted
// before; a repeated source changes nothing; at most the newest 20 stay.
bool add_taint_source(PolicyFile& file, TaintSource source);

// The host an open session gets when its panel service starts: its changes go
// to the interface as "policy" events of session://agent-turn while the
// session is there.
[[nodiscard]] std::shared_ptr<SessionPolicyHost> make_session_policy_host(const std::shared_ptr<OpenSession>& session);

}  // namespace pellora::sessions
