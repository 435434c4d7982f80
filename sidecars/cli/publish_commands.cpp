// Publishing from the command line: checking a revision against accounts,
// asking the person to review and publish, sending to accounts opened to
// agents, and following requests and jobs.
#include <algorithm>
#include <thread>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "auth_commands.hpp"
#include "channel_tokens.hpp"
#include "channels/channel_rules.hpp"
#include "commands.hpp"
#include "sessions/panel/session_cli.hpp"
#include "sign_in_place.hpp"

using nlohmann::json;
using pellora::sessions::answer_member;
using pellora::sessions::answer_text;

namespace pellora::cli {
namespace {

// The namespace of the request ids this program derives; never changes.
constexpr boost::uuids::uuid request_namespace = {
    {0x4f, 0x2b, 0x7c, 0x91, 0x0d, 0x3e, 0x4a, 0x56, 0x9b, 0x18, 0xe2, 0x61, 0x5c, 0xa7, 0x30, 0xd4}};

constexpr auto request_poll_every = std::chrono::seconds(2);
constexpr auto request_wait_most = std::chrono::minutes(30);
// How many finished requests one command walks past before it stops asking.
constexpr int chain_most = 100;

// The accounts named, each once, in the order first given: an id given
// twice is one account, and one request or post for it.
std::vector<std::string> destination_ids(const Invocation& in) {
    std::vector<std::string> ids;
    for (const auto& id : in.all("destination"))
        if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
    return ids;
}

json publish_fields(const Invocation& in) {
    json body = {{"contentId", *in.flag("content")}, {"destinationIds", destination_ids(in)}};
    for (auto [flag, key] : {std::pair{"variant", "variant"}, {"at", "at"}, {"tz", "timeZone"}, {"note", "note"},
                             {"mutation-id", "mutationId"}})
        if (auto value = in.flag(flag)) body[key] = *value;
    return body;
}

// The same person asking for the same post makes the same id, so a command
// run again after a lost answer finds its first request. The note is only
// the agent's words to the person: changed or left out, it asks nothing new.
// The accounts are each named once (publish_fields), so naming one twice
// asks the same.
std::string derived_request_id(const std::string& user_id, json fields) {
    fields.erase("note");
    boost::uuids::name_generator_sha1 generate(request_namespace);
    return boost::uuids::to_string(generate(fmt::format("publish-request/{}/{}", user_id, fields.dump())));
}

// A request the person declined, or that expired, was cancelled or closed
// by an archive, is over: the same command then asks anew under the next id
// of its chain. Any other state, one this program doesn't know included, is
// the answer, so a retried command never asks twice for what may still be
// in flight or already on its way.
bool asks_anew(const std::string& state) {
    return state == "declined" || state == "expired" || state == "cancelled" || state == "superseded";
}

// The id after a finished request: derived from the one that made it and its
// id, so a retry after a lost answer walks the same chain to the same request.
std::string next_request_id(const std::string& previous_id, const std::string& request_id) {
    boost::uuids::name_generator_sha1 generate(request_namespace);
    return boost::uuids::to_string(generate(fmt::format("publish-request-again/{}/{}", previous_id, request_id)));
}

// The person's reason, quoted, when they wrote one: it is written for the agent.
std::string decline_reason(const json& request) {
    const std::string reason = answer_text(request, "declineReason");
    return reason.empty() ? std::string() : fmt::format("“{}”", reason);
}

// How a finished request ended, as a sentence's start.
std::string finished_text(const json& request) {
    const std::string id = answer_text(request, "id"), state = answer_text(request, "state");
    if (state == "declined") {
        const std::string reason = decline_reason(request);
        return fmt::format("The person declined request {}{}", id, reason.empty() ? "" : " (" + reason + ")");
    }
    if (state == "expired") return fmt::format("Request {} expired before the person reviewed it", id);
    if (state == "cancelled") return fmt::format("Request {} was cancelled", id);
    return fmt::format("Request {} closed when its content or project was archived", id);
}

// What the command did, as the answer's `outcome`: asked for the first
// time, asked again after a finished request, or answered the request that
// already stood (nothing new asked).
enum class Asked { first, again, standing };

// The request with what the command did: `outcome` and, after a finished
// request, how that one ended; and the line that says it.
Done asked_answer(json request, Asked asked, const json& finished) {
    const std::string id = answer_text(request, "id"), state = answer_text(request, "state");
    std::string text;
    if (state == "awaiting_review") {
        if (asked == Asked::standing)
            text = fmt::format("Request {} already waits for the person’s review under Publishing; nothing new was asked.{}", id,
                               answer_member(answer_member(request, "content"), "stale") == true
                                   ? " It was asked for an earlier revision; the person’s review opens the current one."
                                   : "");
        else if (asked == Asked::first)
            text = fmt::format("Asked the person to review it under Publishing (request {}).", id);
        else
            text = fmt::format("{}. Asked the person again to review it under Publishing (request {}).", finished_text(finished), id);
    } else if (state == "admitted") {
        text = fmt::format("The person already approved this request (request {}, job {}).", id, answer_text(request, "jobId"));
    } else {
        const std::string reason = decline_reason(request);
        text = fmt::format("Request {} is {}{}; nothing new was asked.", id, state, reason.empty() ? "" : " (" + reason + ")");
    }
    if (request.is_object()) {
        request["outcome"] = asked == Asked::first ? "asked" : asked == Asked::again ? "asked_again" : "already_asked";
        if (asked == Asked::again)
            request["previousRequest"] = {{"id", answer_member(finished, "id")}, {"state", answer_member(finished, "state")},
                                          {"declineReason", answer_member(finished, "declineReason")}};
    }
    return Done{std::move(request), std::move(text)};
}

// Whether a waiting request asks what these flags ask: the same accounts,
// copy and suggested time; its note aside.
bool same_ask(const json& request, const Invocation& in) {
    std::vector<std::string> held, asked = destination_ids(in);
    for (const auto& destination : answer_member(request, "destinations")) held.push_back(answer_text(destination, "id"));
    std::ranges::sort(held);
    std::ranges::sort(asked);
    if (held != asked || answer_text(request, "variantKey") != in.flag("variant").value_or("shared")) return false;
    auto at = in.flag("at");
    if (!at) return answer_text(request, "mode") != "scheduled";
    return answer_text(request, "wallTime") == *at && answer_text(request, "timeZone") == in.flag("tz").value_or("");
}

// The backend keeps one waiting request per content item and account, of
// whichever revision (the person's review opens the current one): asked
// again for the same post, the command answers that one; for another copy,
// time or set of accounts it says which request stands in the way.
Outcome waiting_in_the_way(const json& error, const Invocation& in, const json& finished) {
    const json& waiting = answer_member(answer_member(error, "details"), "latest");
    if (answer_text(error, "code") != "publication_request_waiting" || !waiting.is_object()) return std::unexpected(error);
    if (same_ask(waiting, in)) return asked_answer(waiting, Asked::standing, finished);
    std::vector<std::string> accounts;
    for (const auto& destination : answer_member(waiting, "destinations")) {
        const std::string name = answer_text(destination, "name");
        accounts.push_back(name.empty() ? "account " + answer_text(destination, "id") : name);
    }
    const std::string id = answer_text(waiting, "id");
    json refused = error;
    refused["message"] = fmt::format(
        "Request {} already asks the person to review this post on {}, with another copy, time or set of accounts; "
        "it waits under Publishing. Nothing new was asked: wait for their decision (pellora requests get {} --wait), "
        "then ask again.",
        id, fmt::join(accounts, ", "), id);
    return std::unexpected(refused);
}

// Accounts an agent can't check itself, with why and what to do: TikTok
// and YouTube, whose tokens never reach agents and whose settings and consent
// are the person's, and, outside a session, every account.
std::optional<std::pair<std::string, std::string>> review_only(const std::string& provider, const Surroundings& around,
                                                               const ChannelNeeds& needs) {
    if (channels::never_for_agents(provider))
        return std::pair{"platform", "The person reviews every post here: they choose its settings and give consent in "
                                     "pellora. Ask with publish request."};
    if (tokens_out_of_reach(around, needs))
        return std::pair{"tokens", "This account’s tokens stay in the pellora app, so the person’s review checks it. "
                                   "Ask with publish request."};
    if (!in_session(around))
        return std::pair{"session", "Only agents in a pellora session publish directly, so the person’s review checks "
                                    "it. Ask with publish request."};
    return std::nullopt;
}

std::optional<json> parsed_settings(const Invocation& in) {
    auto text = in.flag("settings");
    if (!text) return json();
    json settings = json::parse(*text, nullptr, false);
    if (!settings.is_object()) return std::nullopt;
    return settings;
}

void hide_tokens(json& value, const channels::SecretList& secrets) {
    channels::strip_channel_secrets(value);
    channels::redact_channel_secrets(value, secrets);
}

std::string targets_text(const json& job) {
    std::string text;
    for (const auto& target : answer_member(job, "targets")) {
        std::string reason = answer_text(target, "reason");
        text += fmt::format("\n  {} ({}): {}{}", answer_text(target, "destinationName"), answer_text(target, "provider"),
                            answer_text(target, "state"), reason.empty() ? "" : " · " + reason);
    }
    return text;
}

// A job id the backend doesn't know of this person, said as such.
json job_refusal(json error, const std::string& id, std::string_view consequence) {
    if (answer_member(error, "status") == 404)
        error["message"] = fmt::format("There is no publishing job {} among the person’s jobs.{} pellora requests get shows "
                                       "the job an approved request made.",
                                       id, consequence);
    return error;
}

}  // namespace

Outcome publish_check(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto settings = parsed_settings(in);
    if (!settings) return std::unexpected(usage("--settings is a JSON object."));
    auto content = content_record(backend, *in.flag("content"));
    if (!content) return std::unexpected(content.error());
    auto accounts = look_up_accounts(backend, destination_ids(in));
    if (!accounts) return std::unexpected(accounts.error());
    const std::string variant = in.flag("variant").value_or("shared");
    std::optional<json> readiness;
    json results = json::array();
    std::string text;
    for (const auto& account : *accounts) {
        const json& destination = answer_member(account, "destination");
        const std::string provider = answer_text(destination, "provider"), id = answer_text(destination, "id");
        const std::string line_start = fmt::format("{}{} ({}): ", text.empty() ? "" : "\n", answer_text(destination, "name"), provider);
        const ChannelNeeds needs = channel_needs({account});
        if (auto review = review_only(provider, around, needs)) {
            // What the request needs is a ready copy; the person's review runs the rest.
            if (!readiness) {
                auto ready = variant_readiness(backend, *in.flag("content"), answer_text(*content, "currentRevisionId"), variant);
                if (!ready) return std::unexpected(ready.error());
                readiness = std::move(*ready);
            }
            text += fmt::format("{}{} Copy {}: {}", line_start, review->second, variant, readiness_text(*readiness));
            results.push_back({{"destinationId", id}, {"provider", provider}, {"check", nullptr},
                               {"review", {{"reason", review->first}, {"message", review->second}, {"variant", variant},
                                           {"readiness", *readiness}}}});
            continue;
        }
        channels::SecretList secrets;
        auto credentials = hand_tokens(around, needs, secrets);
        if (!credentials) return std::unexpected(credentials.error());
        json body = {{"contentId", *in.flag("content")},
                     {"revisionId", answer_member(*content, "currentRevisionId")},
                     {"variantKey", variant},
                     {"destinationId", id}};
        if (!settings->is_null()) body["settings"] = *settings;
        if (!credentials->is_null()) body["credentials"] = *credentials;
        auto checked = backend.post(provider == "tiktok" ? "/social/tiktok/preflight" : "/social/preflight", body);
        json& shown = checked ? *checked : checked.error();
        hide_tokens(shown, secrets);
        if (!checked) return std::unexpected(checked.error());
        std::string blockers;
        for (const auto& blocker : answer_member(*checked, "blockers")) blockers += "\n    " + answer_text(blocker, "message");
        text += line_start + (answer_member(*checked, "eligible") == true ? "can go as " + answer_text(*checked, "format")
                                                                          : std::string("blocked")) +
                blockers;
        results.push_back({{"destinationId", id}, {"provider", provider}, {"check", *checked}});
    }
    return Done{results, text};
}

Outcome publish_request(const Invocation& in, Backend& backend, const Surroundings& around) {
    json body = publish_fields(in);
    // An id the caller gives is its own retry key and answers its request as it stands.
    const bool own_id = body.contains("mutationId");
    if (!own_id) body["mutationId"] = derived_request_id(backend.credentials().user.id, body);
    if (auto host = cli_host_name(); !host.empty()) body["host"] = host;
    // A session's agent says which it is, so the person's screens name it.
    if (auto session = around.var("PELLORA_SESSION_ID"), agent = around.var("PELLORA_AGENT_ID"); session && agent) {
        body["sessionId"] = *session;
        body["agentId"] = *agent;
    }
    json finished;
    for (int asked = 1;; ++asked) {
        auto answer = backend.post("/publication-requests", body);
        if (!answer) return waiting_in_the_way(answer.error(), in, finished);
        // The backend answers 201 for a new request, 200 for the one the id already made.
        const Asked how = backend.last_status() != 201 ? Asked::standing : finished.is_null() ? Asked::first : Asked::again;
        const std::string state = answer_text(*answer, "state");
        if (own_id || !asks_anew(state) || asked == chain_most) return asked_answer(std::move(*answer), how, finished);
        finished = *answer;
        body["mutationId"] = next_request_id(body["mutationId"], answer_text(*answer, "id"));
    }
}

// The accounts' tokens come from the desktop app for this one send and go
// nowhere but into the request. Only a session's agents get here: outside
// one the send is refused before its flags are read (refused_before_running).
Outcome publish_send(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto accounts = look_up_accounts(backend, destination_ids(in));
    if (!accounts) return std::unexpected(accounts.error());
    if (!in.flag("settings")) return std::unexpected(usage("Give --settings."));
    auto settings = parsed_settings(in);
    if (!settings) return std::unexpected(usage("--settings is a JSON object."));
    std::string project;
    if (in.flag("project") || around.var("PELLORA_PROJECT_ID")) {
        auto given = project_of(in, around);
        if (!given) return std::unexpected(given.error());
        project = *given;
    } else {
        auto content = content_record(backend, *in.flag("content"));
        if (!content) return std::unexpected(content.error());
        project = answer_text(*content, "projectId");
    }
    channels::SecretList secrets;
    auto credentials = hand_tokens(around, channel_needs(*accounts), secrets);
    if (!credentials) return std::unexpected(credentials.error());
    json body = publish_fields(in);
    body.erase("note");
    body["settings"] = *settings;
    if (!credentials->is_null()) body["credentials"] = *credentials;
    auto answer = backend.post(fmt::format("/projects/{}/publications", project), body);
    // Whatever the backend echoes of the tokens stays out of the answer line.
    hide_tokens(answer ? *answer : answer.error(), secrets);
    if (!answer) return std::unexpected(answer.error());
    bool scheduled = in.flag("at").has_value();
    return Done{*answer, fmt::format("{} (job {}).", scheduled ? "Scheduled" : "Sending", answer_text(*answer, "id"))};
}

Outcome requests_get(const Invocation& in, Backend& backend, const Surroundings&) {
    const std::string& id = *in.positional;
    if (!is_record_id(id)) return std::unexpected(usage(fmt::format("“{}” isn't a request id.", id)));
    const auto until = std::chrono::steady_clock::now() + request_wait_most;
    while (true) {
        auto request = backend.get("/publication-requests/" + id);
        if (!request) return std::unexpected(request.error());
        const std::string state = answer_text(*request, "state");
        if (in.has("wait") && state == "awaiting_review" && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(request_poll_every);
            continue;
        }
        std::string text = fmt::format("Request {}: {}", id, state);
        if (auto job = answer_text(*request, "jobId"); !job.empty()) text += " · job " + job;
        if (auto reason = decline_reason(*request); !reason.empty()) text += ". The person’s reason: " + reason;
        return Done{*request, text};
    }
}

Outcome jobs_get(const Invocation& in, Backend& backend, const Surroundings&) {
    const std::string& id = *in.positional;
    if (!is_record_id(id)) return std::unexpected(usage(fmt::format("“{}” isn't a job id.", id)));
    auto job = backend.get("/publications/" + id);
    if (!job) return std::unexpected(job_refusal(job.error(), id, ""));
    return Done{*job, fmt::format("Job {}: {}{}", id, answer_text(*job, "title"), targets_text(*job))};
}

// A post a platform holds until its time is cancelled there, with its
// account's tokens: in a session the app hands them for this one call;
// outside one none come, and the backend then cancels nothing.
Outcome jobs_cancel(const Invocation& in, Backend& backend, const Surroundings& around) {
    const std::string& id = *in.positional;
    if (!is_record_id(id)) return std::unexpected(usage(fmt::format("“{}” isn't a job id.", id)));
    json body = json::object();
    channels::SecretList secrets;
    if (in_session(around)) {
        auto job = backend.get("/publications/" + id);
        if (!job) return std::unexpected(job_refusal(job.error(), id, " Nothing was cancelled."));
        std::vector<json> held;
        for (const auto& target : answer_member(*job, "targets"))
            if (answer_text(target, "state") == "scheduled_on_platform")
                held.push_back({{"destination", {{"id", answer_member(target, "destinationId")},
                                                 {"provider", answer_member(target, "provider")},
                                                 {"connectionId", answer_member(target, "connectionId")}}}});
        auto credentials = hand_tokens(around, channel_needs(held), secrets);
        if (!credentials) return std::unexpected(credentials.error());
        if (!credentials->is_null()) body["credentials"] = *credentials;
    }
    auto answer = backend.post(fmt::format("/publications/{}/cancel", id), body);
    hide_tokens(answer ? *answer : answer.error(), secrets);
    if (!answer)
        return std::unexpected(job_refusal(outside_session_refusal(around, answer.error(), cancel_out_of_reach_text), id,
                                           " Nothing was cancelled."));
    return Done{*answer, fmt::format("Job {}: {}. Cancelled what hadn’t gone out; posts already on a platform stay there.{}", id,
                                     answer_text(*answer, "title"), targets_text(*answer))};
}

}  // namespace pellora::cli
