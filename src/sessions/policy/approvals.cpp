/*
 * Turns a person's answers and setting changes into changes of the session's policy state, and
 * reports the result as JSON. A panel operation enters through panel_op, which sends answers to
 * answer_approval and hands what it doesn't handle itself to change_settings. Both change the
 * state under m_lock, pass it to record_change while still holding the lock, and call m_on_change
 * only after letting go. A rejected operation returns its error before anything is changed or
 * recorded.
 */
#include <algorithm>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "sessions/policy/session_policy_host.hpp"
#include "sessions/policy/json_members.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {


json rule_json(const PolicyRule& rule) {
    return json{{"id", rule.id}, {"effect", rule.effect}, {"pattern", rule.pattern}, {"origin", rule.origin}};
}

// The contains checks come first because indexing a const json object with a missing key is
// undefined. The flag must be the boolean true; a 1 or the string "true" doesn't count as an
// offer.
bool offers(const json& approval, const char* flag, const char* text) {
    return approval.is_object() && approval.contains(text) && approval[text].is_string() && approval.contains(flag) &&
           approval[flag] == true;
}

}  // namespace

// Reads the state without locking, so the callers here hold m_lock around it. Built-in rules come
// before the session's own, and pending cards are reduced to their call ids.
json policy_snapshot(const PolicyState& state) {
    const PolicyFile& file = state.file;
    // Stays null when the session isn't tainted, so the key is present either way.
    json taint = nullptr;
    if (file.taint) {
        json sources = json::array();
        for (const auto& s : file.taint->sources)
            sources.push_back(json{{"source", s.source}, {"detail", s.detail}, {"at", s.at}});
        taint = json{{"at", file.taint->at}, {"sources", std::move(sources)}};
    }
    json rules = json::array();
    for (const auto& rule : builtin_rules()) rules.push_back(rule_json(rule));
    for (const auto& rule : file.rules) rules.push_back(rule_json(rule));
    json allowances = json::array();
    for (const auto& a : file.allowances) allowances.push_back(json{{"kind", a.kind}, {"spend", a.spend}, {"at", a.at}});
    json pending = json::array();
    for (const auto& card : file.pending) pending.push_back(card.call_id);
    return json{{"mode", file.mode},       {"taint", std::move(taint)},   {"rules", std::move(rules)},
                {"allowances", std::move(allowances)}, {"pending", std::move(pending)}, {"rev", state.rev}};
}

core::CommandResult<json> SessionPolicyHost::answer_approval(const PolicyContext& context, std::string_view call_id,
                                                             std::string_view answer) {
    std::unique_lock lock(m_lock);
    PolicyState& state = state_for(context);
    auto& pending = state.file.pending;
    auto card = std::find_if(pending.begin(), pending.end(), [&](const Card& c) { return c.call_id == call_id; });
    // An answered card is erased below, so a second answer to the same call ends here and can't
    // overturn the first.
    if (card == pending.end()) return std::unexpected(core::command_error("not_found", "That question was already answered."));

    json reply;
    if (answer == "deny") {
        reply = json{{"answer", "deny"},
                     {"decision", "deny"},
                     {"reason", "The person declined this call. Don’t retry it; try another way or ask them what to do."}};
    } else if (answer == "allow") {
        reply = json{{"answer", "allow"}, {"decision", "allow"}};
    } else if (answer == "allow_always") {
        // The answer alone isn't enough: the card itself must have made this offer, and the
        // pattern is taken from the card, not from the caller.
        if (!offers(card->approval, "offerAlways", "suggestedRule"))
            return std::unexpected(core::command_error("usage", "This card doesn’t offer “from now on”."));
        std::string pattern = card->approval["suggestedRule"];
        auto& rules = state.file.rules;
        bool known = std::any_of(rules.begin(), rules.end(),
                                 [&](const PolicyRule& r) { return r.effect == "allow" && r.pattern == pattern; });
        // A repeated pattern adds no second rule, yet the reply still names the rule as the
        // allowance.
        if (!known) rules.push_back(PolicyRule{"r" + core::random_hex(4), "allow", pattern, "person", core::now_millis()});
        reply = json{{"answer", "allow_always"},
                     {"decision", "allow"},
                     {"rule", pattern},
                     {"allowance", {{"kind", "rule"}, {"rule", pattern}}}};
    } else if (answer == "allow_session") {
        if (!offers(card->approval, "offerSession", "spend"))
            return std::unexpected(core::command_error("usage", "This card doesn’t offer “for this session”."));
        std::string spend = card->approval["spend"];
        auto& allowances = state.file.allowances;
        // One entry per spend: if "image" is already allowed, a second "image" answer leaves the
        // list as it is.
        if (std::none_of(allowances.begin(), allowances.end(), [&](const Allowance& a) { return a.spend == spend; }))
            allowances.push_back(Allowance{"spend", spend, core::now_millis()});
        reply = json{{"answer", "allow_session"}, {"decision", "allow"}, {"allowance", {{"kind", "spend"}, {"spend", spend}}}};
    } else {
        return std::unexpected(core::command_error("usage", "Answer allow, allow_always, allow_session or deny."));
    }

    // Only an allowed call brings its taint into the session; a denied one leaves the taint as it
    // was.
    if (reply["decision"] == "allow" && card->taint) {
        add_taint_source(state.file, TaintSource{card->taint->source, card->taint->detail, core::now_millis()});
        reply["taint"] = json{{"source", card->taint->source}, {"detail", card->taint->detail}};
    }
    // Erasing destroys the card, so its approval is moved out first, and everything else needed
    // from it has been read by now.
    json approval = std::move(card->approval);
    pending.erase(card);
    state.answers[std::string(call_id)] = {std::move(approval), reply};
    json snapshot = record_change(context, state);
    // Unlocked before waking waiters and calling out, so neither has to wait for this thread to
    // release m_lock.
    lock.unlock();
    m_changed.notify_all();
    m_on_change(context, snapshot);
    return json{{"policy", std::move(snapshot)}};
}

core::CommandResult<json> SessionPolicyHost::panel_op(const PolicyContext& context, const json& op) {
    std::string name = text_member(op, "op");
    if (name == "approval_answer") return answer_approval(context, text_member(op, "callId"), text_member(op, "answer"));
    if (name == "deny_pending") {
        // The ids are copied under the lock, which is then released because answer_approval takes
        // m_lock itself and erases from the list being walked.
        std::vector<std::string> waiting;
        {
            std::lock_guard lock(m_lock);
            for (const auto& card : state_for(context).file.pending) waiting.push_back(card.call_id);
        }
        // A card answered in the meantime gives not_found, which is ignored here. A card added
        // after the copy stays pending.
        for (const auto& call_id : waiting) (void)answer_approval(context, call_id, "deny");
        std::lock_guard lock(m_lock);
        return json{{"policy", policy_snapshot(state_for(context))}};
    }
    return change_settings(context, op, name);
}

core::CommandResult<json> SessionPolicyHost::change_settings(const PolicyContext& context, const json& op,
                                                             std::string_view name) {
    std::unique_lock lock(m_lock);
    PolicyFile& file = state_for(context).file;
    if (name == "set_mode") {
        std::string mode = text_member(op, "mode");
        if (mode != "ask" && mode != "allowlist" && mode != "skip")
            return std::unexpected(core::command_error("usage", "Pick ask, allowlist or skip."));
        file.mode = mode;
    } else if (name == "clear_taint") {
        // Drops all recorded sources at once, not just the latest.
        file.taint.reset();
    } else if (name == "remove_rule") {
        std::string id = text_member(op, "ruleId");
        const auto& builtin = builtin_rules();
        // Checked before the session's rules, so a built-in id gets its own message rather than
        // "No such rule."
        if (std::any_of(builtin.begin(), builtin.end(), [&](const PolicyRule& r) { return r.id == id; }))
            return std::unexpected(core::command_error("usage", "Default rules can’t be removed."));
        if (std::erase_if(file.rules, [&](const PolicyRule& r) { return r.id == id; }) == 0)
            return std::unexpected(core::command_error("not_found", "No such rule."));
    } else if (name == "remove_allowance") {
        std::string kind = text_member(op, "kind");
        // The operation's kind is matched against an allowance's spend, not its kind: "image"
        // removes only image allowances, while "spend" or no kind clears them all. Removing
        // nothing is not an error, unlike with rules.
        if (kind.empty() || kind == "spend")
            file.allowances.clear();
        else if (kind == "image" || kind == "video" || kind == "speech")
            std::erase_if(file.allowances, [&](const Allowance& a) { return a.spend == kind; });
        else
            return std::unexpected(core::command_error("usage", "Name image, video or speech."));
    } else {
        return std::unexpected(core::command_error("usage", fmt::format("Unknown policy op “{}”.", name)));
    }
    json snapshot = record_change(context, state_for(context));
    lock.unlock();
    m_on_change(context, snapshot);
    return json{{"policy", std::move(snapshot)}};
}

}  // namespace pellora::sessions
