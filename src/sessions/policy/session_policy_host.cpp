/*
 * Decides tool calls for a session's agents and holds the questions that need a person. A call
 * that must ask becomes a pending card, saved with the agent's policy; the caller then blocks in
 * `wait` until an answer is stored under its call id, the card disappears or its process
 * generation ends. Taint reported from elsewhere goes into the same per-agent state. Changes worth
 * announcing are made under the lock, saved and turned into a snapshot there, and handed to the
 * callback only after unlocking.
 */
#include "sessions/policy/session_policy_host.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/json_members.hpp"
#include "sessions/session_runtime.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

constexpr std::size_t max_pending_cards = 8;
constexpr std::size_t max_taint_sources = 20;

json withdrawn_answer() {
    return json{{"answer", "cancelled"},
                {"decision", "deny"},
                {"reason", "The question was withdrawn before the person answered."}};
}

}  // namespace

// The time is copied before `source` is moved from. Later sources leave that first time as it is,
// and one that repeats both source and detail is dropped even if its time differs.
bool add_taint_source(PolicyFile& file, TaintSource source) {
    if (!file.taint) {
        std::uint64_t at = source.at;
        file.taint = Taint{{std::move(source)}, at};
        return true;
    }
    auto& sources = file.taint->sources;
    for (const auto& known : sources)
        if (known.source == source.source && known.detail == source.detail) return false;
    sources.push_back(std::move(source));
    // With 21 sources, `end() - 20` is the second element, so just the oldest goes.
    if (sources.size() > max_taint_sources) sources.erase(sources.begin(), sources.end() - max_taint_sources);
    return false;
}

SessionPolicyHost::SessionPolicyHost(ChangeCallback on_change) : m_on_change(std::move(on_change)) {}

// The policy file is read on an agent's first use; after that the copy in memory counts. The key
// is the agent id without the generation, so a restarted agent finds its earlier state, waiting
// cards included.
PolicyState& SessionPolicyHost::state_for(const PolicyContext& context) {
    auto it = m_states.find(context.agent_id);
    if (it == m_states.end()) it = m_states.emplace(context.agent_id, PolicyState{load_policy_file(context)}).first;
    return it->second;
}

// `rev` rises before the snapshot is made, so the snapshot carries the new number.
json SessionPolicyHost::record_change(const PolicyContext& context, PolicyState& state) {
    ++state.rev;
    save_policy_file(context, state.file);
    return policy_snapshot(state);
}

PolicyVerdict SessionPolicyHost::decide(const PolicyContext& context, const Decide& request) {
    std::unique_lock lock(m_lock);
    PolicyState& state = state_for(context);
    // A repeated call id gets its existing card's approval back, without a second evaluation or
    // card.
    for (const auto& card : state.file.pending)
        if (card.call_id == request.call_id) return PolicyVerdict::ask(card.approval);
    // Answered but not yet collected: the verdict is still to ask, which sends the caller on to
    // `wait`, where the answer lies.
    if (auto answered = state.answers.find(request.call_id); answered != state.answers.end())
        return PolicyVerdict::ask(answered->second.first);

    Evaluation outcome = evaluate_tool_call(context, state.file, request);
    switch (outcome.kind) {
        case Evaluation::Kind::Allow: {
            // Copied out first, because the next line moves the strings away. The optional itself
            // stays engaged after that move, so the later test of `outcome.taint` still holds.
            json mark = outcome.taint ? json{{"source", outcome.taint->source}, {"detail", outcome.taint->detail}} : json();
            bool newly = outcome.taint && add_taint_source(state.file, std::move(*outcome.taint));
            // Read after the source was added, so a call that brings in the first taint is itself
            // confined as tainted.
            PolicyVerdict allowed = outcome.confine ? PolicyVerdict::allow_confined(state.file.taint.has_value(), outcome.programs)
                                                    : PolicyVerdict::allow();
            allowed.limits = outcome.limit;
            allowed.segments = outcome.segments;
            allowed.outside = std::move(outcome.outside);
            allowed.clock = outcome.clock;
            if (!outcome.taint) return allowed;
            // The chat marks the conversation from the answer, as it does when
            // the person allows such a call.
            if (newly) allowed.tainted = std::move(mark);
            if (!newly) {
                ++state.rev;  // kept in memory; the next save writes it
                return allowed;
            }
            json snapshot = record_change(context, state);
            lock.unlock();
            m_on_change(context, snapshot);
            return allowed;
        }
        case Evaluation::Kind::Deny: return PolicyVerdict::deny(std::move(outcome.reason));
        case Evaluation::Kind::Ask: break;
    }
    if (request.from_helper()) outcome.approval["helper"] = request.profile.value_or("research");
    // Checked only here, since allowed and denied calls need no id; a card without one could not
    // be found by `wait` or `withdraw_approval`.
    if (request.call_id.empty()) return PolicyVerdict::deny("A call that asks needs its call id.");
    if (state.file.pending.size() >= max_pending_cards)
        return PolicyVerdict::deny("Too many approvals are waiting; answer one first.");
    // The approval is copied, as the verdict below still needs it. The taint rests on the card:
    // asking alone doesn't mark the conversation.
    state.file.pending.push_back(Card{request.call_id, outcome.approval, core::now_millis(), std::move(outcome.taint)});
    json snapshot = record_change(context, state);
    lock.unlock();
    m_on_change(context, snapshot);
    return PolicyVerdict::ask(std::move(outcome.approval));
}

// All waiting calls share one condition variable, so each wake-up looks again for its own call id
// and sleeps on if its card still waits. An answer is handed out once, then erased.
json SessionPolicyHost::wait(const PolicyContext& context, std::string_view call_id) {
    std::unique_lock lock(m_lock);
    for (;;) {
        PolicyState& state = state_for(context);
        if (auto answered = state.answers.find(std::string(call_id)); answered != state.answers.end()) {
            json answer = std::move(answered->second.second);
            state.answers.erase(answered);
            return answer;
        }
        // Tested after the answers, so one that arrived before the process ended is still
        // delivered.
        if (state.ended.contains(context.gen)) return withdrawn_answer();
        bool waiting = false;
        for (const auto& card : state.file.pending) waiting = waiting || card.call_id == call_id;
        if (!waiting) return withdrawn_answer();
        m_changed.wait(lock);
    }
}

// Drops an uncollected answer as well as the card, so a wait on this call finds neither and
// returns the withdrawn answer.
void SessionPolicyHost::withdraw_approval(const PolicyContext& context, std::string_view call_id) {
    std::unique_lock lock(m_lock);
    PolicyState& state = state_for(context);
    state.answers.erase(std::string(call_id));
    auto& pending = state.file.pending;
    auto before = pending.size();
    std::erase_if(pending, [&](const Card& card) { return card.call_id == call_id; });
    // No card was removed, so there is nothing to save or announce, but waiting calls are still
    // woken.
    if (pending.size() == before) {
        lock.unlock();
        m_changed.notify_all();
        return;
    }
    json snapshot = record_change(context, state);
    lock.unlock();
    m_changed.notify_all();
    m_on_change(context, snapshot);
}

std::optional<json> SessionPolicyHost::snapshot(const PolicyContext& context) {
    std::lock_guard lock(m_lock);
    return policy_snapshot(state_for(context));
}

std::optional<std::string> SessionPolicyHost::gate_panel_command(const OpenSession& session, std::string_view agent_id,
                                                                 const json& request) {
    // The order matters: `[]` on a const json object requires the key to exist.
    bool image_generate = request.is_object() && request.contains("cmd") && request["cmd"] == "image_generate";
    if (!image_generate || !session.is_builtin_agent(agent_id)) return std::nullopt;
    // Its own shell's in-session command would make images without the spend
    // card its pellora tool asks for.
    // With the app's data folder, where the copy of the agent's policy is kept.
    PolicyContext context = policy_context_for(session, agent_id, 0);
    std::lock_guard lock(m_lock);
    if (state_for(context).file.mode == "skip") return std::nullopt;
    return std::string("Generate images with the pellora tool’s image_generate action, so the person can approve the spend.");
}

// Unlike an allowed call in `decide`, this saves and announces even when the source was already
// known.
bool SessionPolicyHost::add_reported_source(const PolicyContext& context, TaintSource source) {
    std::unique_lock lock(m_lock);
    PolicyState& state = state_for(context);
    bool newly = add_taint_source(state.file, std::move(source));
    json snapshot = record_change(context, state);
    lock.unlock();
    m_on_change(context, snapshot);
    return newly;
}

// False means either a source name that isn't accepted or a conversation that was already tainted.
bool SessionPolicyHost::report_taint(const PolicyContext& context, const json& report) {
    std::string source = text_member(report, "source");
    if (source != "web_fetch" && source != "web_search" && source != "subagent") return false;
    return add_reported_source(context, {source, core::first_chars(text_member(report, "detail"), 500), core::now_millis()});
}

void SessionPolicyHost::report_shell_read(const OpenSession& session, std::string_view agent_id, std::string detail) {
    if (!session.is_builtin_agent(agent_id)) return;
    // Marked by the command's own report, not by a reading of its line: a
    // variable, an alias, a function or a script hides the words from any
    // reader, never the token the command runs with.
    (void)add_reported_source(policy_context_for(session, agent_id, 0),
                              {"shell", core::first_chars(detail, 500), core::now_millis()});
}

// Ends the waits of this generation only; its cards stay in the file until they are removed.
void SessionPolicyHost::note_agent_ended(const PolicyContext& context) {
    {
        std::lock_guard lock(m_lock);
        state_for(context).ended.insert(context.gen);
    }
    m_changed.notify_all();
}

std::shared_ptr<SessionPolicyHost> make_session_policy_host(const std::shared_ptr<OpenSession>& session) {
    // Held weakly so that the callback doesn't keep the session alive; once the session is gone,
    // changes are still saved but no event is sent.
    std::weak_ptr<OpenSession> weak = session;
    return std::make_shared<SessionPolicyHost>([weak](const PolicyContext& context, const json& snapshot) {
        auto open = weak.lock();
        if (!open || !open->events) return;
        open->events->emit("session://agent-turn", json{{"sessionId", context.session_id},
                                                         {"agentId", context.agent_id},
                                                         {"gen", context.gen},
                                                         {"seq", 0},
                                                         {"kind", "policy"},
                                                         {"policy", snapshot}});
    });
}

}  // namespace pellora::sessions
