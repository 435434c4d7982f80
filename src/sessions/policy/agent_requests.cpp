/*
 * Answers the requests that a chat agent's bridge passes on, choosing by the op's name.
 * handle_agent_request first makes sure that tab, runtime and session are still there, then takes
 * credential ops to the providers, policy and taint ops to the session's policy host, and the
 * others to panel_state or pellora_call. pellora_call builds on run_tool_action and can wait for
 * generated images. When a request is withdrawn or its process ends, on_request_cancelled finds
 * the pending wait again by the request's callId.
 */
#include "sessions/policy/agent_requests.hpp"

#include <fmt/format.h>

#include "sessions/images/image_jobs.hpp"
#include "sessions/panel/tool_actions.hpp"
#include "sessions/policy/credential_leases.hpp"
#include "sessions/policy/image_wait.hpp"
#include "sessions/policy/policy_host.hpp"
#include "sessions/policy/json_members.hpp"
#include "sessions/session_runtime.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {


core::CommandError closed(std::string_view message) { return core::command_error("closed", message); }

// The session's views as the agent needs them to carry on: every view, the
// question forms still open, and the image jobs still running.
json panel_state(const OpenSession& session) {
    json views = json::array(), forms = json::array(), jobs = json::array();
    // Held until the answer is built, so the three lists describe the same moment.
    std::lock_guard lock(session.meta_lock);
    for (const auto& view : session.meta.views) {
        views.push_back(json{{"name", view.name},
                             {"title", view.title},
                             {"kind", view.kind},
                             {"file", view.file ? json(*view.file) : json(nullptr)}});
        // A form is open while it has no answer. Its JSON is checked at each step, and a question
        // without a text label is skipped, so a malformed form is still listed, with fewer labels
        // or none.
        if (view.kind == "question" && !view.answer) {
            json labels = json::array();
            if (view.form && view.form->is_object() && view.form->contains("questions") && (*view.form)["questions"].is_array())
                for (const auto& question : (*view.form)["questions"])
                    if (question.is_object() && question.contains("label") && question["label"].is_string())
                        labels.push_back(question["label"]);
            forms.push_back(json{{"name", view.name}, {"title", view.title}, {"questions", std::move(labels)}});
        }
        if (view.job && view.job->state == "running")
            jobs.push_back(json{{"name", view.name},
                                {"title", view.title},
                                {"count", view.job->items.size()},
                                {"shape", view.job->shape},
                                {"startedAt", view.job->started_at}});
    }
    return json{{"forms", std::move(forms)}, {"jobs", std::move(jobs)}, {"views", std::move(views)}};
}

json pellora_call(const std::shared_ptr<OpenSession>& session, std::string_view agent_id, const json& payload,
                  const std::atomic<bool>& cancel) {
    std::string action = text_member(payload, "action");
    json args = payload.is_object() && payload.contains("args") ? payload["args"] : json();
    // Handled here because run_tool_action has no such action. The view may be given as "name" or
    // "view"; a text "name" wins, and either is passed on as "view".
    if (action == "image_status") {
        bool named = args.is_object() && args.contains("name") && args["name"].is_string();
        std::string view = text_member(args, named ? "name" : "view");
        return tool_reply(image_status_action(*session, json{{"view", view}}));
    }
    json answer = run_tool_action(session, agent_id, payload);
    // Only an image request that was accepted is worth waiting for; every other answer, errors
    // included, goes back at once.
    if (action != "image_generate" || answer["status"] != 200) return answer;
    // A member missing on this path is added as null by operator[], so an answer without a view id
    // fails the text check and is returned without waiting.
    const json& view_id = answer["body"]["data"]["view"]["id"];
    if (!view_id.is_string()) return answer;
    std::uint64_t wait_ms = 0;
    // A missing, negative or fractional waitMs leaves the wait at 0.
    if (auto it = payload.find("waitMs"); it != payload.end() && it->is_number_unsigned()) wait_ms = it->get<std::uint64_t>();
    return wait_for_images(*session, view_id.get<std::string>(), text_member(payload, "callId"), wait_ms, cancel);
}

}  // namespace

bool request_needs_own_thread(std::string_view op) { return op == "policy.wait" || op == "pellora.call"; }

core::CommandResult<json> handle_agent_request(const AgentRequester& from, std::string_view op, const json& payload,
                                               const std::atomic<bool>& cancel) {
    // A requester without a chat_alive function is treated as still open.
    if (from.chat_alive && !from.chat_alive()) return std::unexpected(closed("The tab has closed."));
    auto runtime = from.runtime.lock();
    // This strong pointer keeps the session alive for the whole request, however long a wait
    // lasts.
    std::shared_ptr<OpenSession> session;
    if (runtime)
        if (auto open = lookup_open_session(*runtime, from.session_id)) session = *open;
    if (!session) return std::unexpected(closed("This session has closed."));
    PolicyContext context = policy_context_for(*session, from.agent_id, from.gen);

    // The prefix claims all "cred." ops, so one that isn't known is left to
    // answer_credential_lease and never reaches the unknown_op error below. Without a credentials
    // function the references are empty.
    if (op.starts_with("cred.")) {
        CredentialRefs refs = from.credentials ? from.credentials() : CredentialRefs{};
        if (!runtime->providers) return std::unexpected(closed("The app is shutting down."));
        return answer_credential_lease(*runtime->providers, refs, op, payload);
    }
    auto host = session_policy_host(*session);
    if (op == "policy.decide") return policy_decision_json(host->decide(context, read_decide(payload)));
    if (op == "policy.wait") return host->wait(context, text_member(payload, "callId"));
    if (op == "taint.report") return json{{"newly", host->report_taint(context, payload)}};
    if (op == "panel.state") return panel_state(*session);
    if (op == "pellora.call") return pellora_call(session, from.agent_id, payload, cancel);
    return std::unexpected(core::command_error("unknown_op", fmt::format("Unknown request: {}", op)));
}

void on_request_cancelled(const AgentRequester& from, std::string_view op, const json& payload, bool ended) {
    auto runtime = from.runtime.lock();
    // With the runtime or the session gone, the request is dropped without an error, as the caller
    // expects no answer.
    if (!runtime) return;
    auto session = lookup_open_session(*runtime, from.session_id);
    if (!session) return;
    // An approval is withdrawn only when the agent itself cancelled; if the process ended, nothing
    // is done here for "policy.wait". Image waits are released in both cases and told which one it
    // was.
    if (op == "policy.wait" && !ended)
        session_policy_host(**session)->withdraw_approval(policy_context_for(**session, from.agent_id, from.gen),
                                                          text_member(payload, "callId"));
    else if (op == "pellora.call")
        release_image_waits(**session, text_member(payload, "callId"), ended);
}

}  // namespace pellora::sessions
