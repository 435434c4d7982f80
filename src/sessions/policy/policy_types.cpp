/*
 * Builds what a policy decision needs and writes out its result. The context comes from the open
 * session and its runtime, the request from a JSON payload read leniently, and the finished
 * verdict becomes the JSON the agent receives.
 */
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/json_members.hpp"

#include "platform/processes/landlock_abi.hpp"
#include "platform/processes/nobody_view.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/terminals/agent_env.hpp"

using nlohmann::json;

namespace pellora::sessions {

PolicyContext policy_context_for(const OpenSession& session, std::string_view agent_id, std::uint64_t gen) {
    PolicyContext context;
    context.session_id = session.id;
    context.agent_id = std::string(agent_id);
    context.session_dir = session.folder;
    context.project_id = session_project_id(session);
    // The locked pointer keeps the runtime alive through this block. When it is already gone,
    // app_data_dir stays empty, and kept_policy_path then has no path to give.
    if (auto runtime = session.runtime.lock()) {
        context.app_data_dir = runtime->data_dir;
        context.builtin_skills_dir = runtime->builtin_skills_dir();
        // agent_path is tested and used under its lock, so it can't change between the two.
        std::lock_guard lock(runtime->agent_path_lock);
        if (runtime->agent_path) context.command_path = agent_command_path(runtime->data_dir, *runtime->agent_path);
    }
    context.gen = gen;
    // Asked of the kernel once per process; the check after it depends on the session's folder and
    // is made for each context.
    static const bool confinable = platform::landlock_abi() > 0;
    context.commands_confinable = confinable;
    context.tainted_commands_confinable = platform::nobody_view_possible(session.folder);
    return context;
}

Decide read_decide(const json& payload) {
    Decide decide;
    if (!payload.is_object()) return decide;
    decide.call_id = text_member(payload, "callId");
    decide.tool = text_member(payload, "tool");
    decide.trigger = text_member(payload, "trigger");
    if (auto it = payload.find("args"); it != payload.end() && it->is_object()) decide.args = *it;
    if (auto it = payload.find("conversation"); it != payload.end() && it->is_object()) decide.conversation = *it;
    // from_helper tests for a depth other than 0, so -1 and 0.5 both become 1, while 0.0 leaves
    // the default 0.
    if (auto it = payload.find("depth"); it != payload.end() && it->is_number_unsigned())
        decide.depth = it->get<std::uint64_t>();
    else if (it != payload.end() && it->is_number() && it->get<double>() != 0)
        decide.depth = 1;  // a negative or fractional depth is still not the agent itself
    if (auto it = payload.find("profile"); it != payload.end() && it->is_string()) decide.profile = it->get<std::string>();
    return decide;
}

// Returns a reference into args, or to one shared empty object, so callers can look members up
// without a null test. The former is valid only as long as this Decide and its args are.
const json& Decide::action_args() const {
    static const json none = json::object();
    if (!args.is_object()) return none;
    auto it = args.find("args");
    return it != args.end() && it->is_object() ? *it : none;
}

json policy_decision_json(const PolicyVerdict& verdict) {
    switch (verdict.kind) {
        case PolicyVerdict::Kind::Allow: {
            json out = {{"decision", "allow"}};
            if (verdict.confine) {
                out["confine"] = {{"programs", verdict.confine->programs}, {"tainted", verdict.confine->tainted}};
                // "outside" and "clock" are written together or not at all: a confined line with
                // no outside command carries neither.
                if (!verdict.outside.empty()) {
                    json outside = json::array();
                    for (const auto& command : verdict.outside)
                        outside.push_back({{"at", command.at},
                                           {"words", command.words},
                                           {"patterns", command.patterns},
                                           {"allowlisted", command.allowlisted}});
                    out["confine"]["outside"] = std::move(outside);
                    out["confine"]["clock"] = verdict.clock;
                }
            }
            // Confinement wins when both are set. "segments" goes with either, and a count of 0 is
            // left out.
            if (verdict.limits && !verdict.confine) out["limits"] = true;
            if ((verdict.confine || verdict.limits) && verdict.segments > 0) out["segments"] = verdict.segments;
            if (verdict.tainted.is_object()) out["taint"] = verdict.tainted;
            return out;
        }
        case PolicyVerdict::Kind::Deny: return json{{"decision", "deny"}, {"reason", verdict.reason}};
        case PolicyVerdict::Kind::Ask: break;
    }
    return json{{"decision", "ask"}, {"approval", verdict.approval}};
}

}  // namespace pellora::sessions
