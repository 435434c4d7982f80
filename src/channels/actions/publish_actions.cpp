/*
 * Turns an agent's publish or publication request into backend command runs, and keeps a person's
 * review between the agent and accounts it may not post to directly. Both actions first pass
 * through publish_targets, which checks the arguments and can refuse before anything is sent. A
 * publish then splits its accounts: in a conversation that read the web all of them go to review,
 * otherwise look_up and the platform rules decide one by one. The review request runs before the
 * direct send, and both report into one list of published entries. A publication request skips the
 * split and asks for review of every account.
 */
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "channels/actions/backend_cli.hpp"
#include "channels/actions/content_actions.hpp"
#include "channels/channel_rules.hpp"
#include "core/text.hpp"
#include "sessions/panel/session_cli.hpp"

using nlohmann::json;
using pellora::sessions::answer_member;

namespace pellora::channels {
namespace {

// What publish_targets has checked: a non-empty content id, and at least one destination with no
// id twice, in the order first named.
struct Targets {
    std::string content_id;
    std::vector<std::string> destination_ids;
};

// The argument checks come first and the project check last, so a call with missing ids is
// answered without asking whose content it is.
std::expected<Targets, sessions::ToolResult> publish_targets(const ActionCall& call) {
    const json& content = call.arg("contentId");
    if (!content.is_string() || content.get_ref<const std::string&>().empty())
        return std::unexpected(usage_error("Name the saved content (contentId from save)."));
    // An account named twice is one account: one request or post for it.
    std::vector<std::string> destinations;
    // The strings are moved out of the temporary list, which lives until the loop ends. The ids a,
    // b, a come out as a, b.
    for (auto& id : json_string_list(call.arg("destinationIds")))
        if (std::ranges::find(destinations, id) == destinations.end()) destinations.push_back(std::move(id));
    if (destinations.empty()) return std::unexpected(usage_error("Name at least one destination (destinationIds)."));
    Targets targets{content.get<std::string>(), std::move(destinations)};
    if (auto refused = refuse_other_projects_content(call, targets.content_id,
                                                     "nothing was sent. The person can publish it in pellora."))
        return std::unexpected(std::move(*refused));
    return targets;
}

// The note of a review request: what the app tells the person first, then
// the agent's own words, at most 500 characters in all.
std::string request_note(const ActionCall& call, std::string prefix) {
    // The app's words stand first, so the cut to 500 takes away from the agent's text and never
    // from the warning. The 57 characters of the tainted publish prefix and one space leave 442
    // for the agent.
    if (const json& given = call.arg("note"); given.is_string())
        prefix += (prefix.empty() ? "" : " ") + given.get<std::string>();
    return core::first_chars(prefix, 500);
}

// One requested destination as the lookup found it.
struct DestinationMatch {
    std::string id;
    std::string provider;
    bool opened_to_agents;
};

// The element's own fields, or those of its `destination` object.
const json& destination_fields(const json& element) {
    const json& inner = answer_member(element, "destination");
    return inner.is_object() ? inner : element;
}

// Gives one match for each requested id, in the same order, or the first error. It runs before any
// request or post, so one unknown id stops the whole publish with nothing sent.
std::expected<std::vector<DestinationMatch>, sessions::ToolResult> look_up(const ActionCall& call, const Targets& targets) {
    // Every account of the person's, not only those linked to the session's project.
    auto answer = run_backend_cli(call.command, {"channels", "destinations", "--all", flag_arg("limit", "100")});
    if (!answer) return std::unexpected(backend_error_result(answer.error()));
    std::vector<DestinationMatch> matches;
    for (const auto& id : targets.destination_ids) {
        const json* found = nullptr;
        // An answer that is no array holds no accounts, so the first requested id is then reported
        // as not found.
        if (answer->is_array())
            for (const auto& element : *answer)
                if (answer_member(destination_fields(element), "id") == id) {
                    // Points into the backend's answer, which must therefore stay unchanged until
                    // the match has been copied out.
                    found = &destination_fields(element);
                    break;
                }
        // When nothing was found this is a null value, which fails the string test below. The
        // reference keeps the chosen temporary alive for the rest of this round.
        const json& provider = found ? answer_member(*found, "provider") : json();
        if (!found || !provider.is_string())
            return std::unexpected(sessions::tool_error(
                "not_found", fmt::format("No destination {} among the person’s accounts.", id), 404,
                json{{"destinationId", id}}));
        // Only an account the person opened to agents takes direct posts; a
        // flag that is missing or anything but true means review.
        matches.push_back({id, provider.get<std::string>(), answer_member(*found, "agentPublishingAvailable") == true});
    }
    return matches;
}

// The destinations are passed apart from the targets because a publish may request review for only
// some of them, while a publication request passes them all.
std::vector<std::string> request_args(const ActionCall& call, const Targets& targets,
                                      const std::vector<std::string>& destinations, const std::string& note,
                                      std::string_view mutation_name) {
    std::vector<std::string> args{"publish", "request", flag_arg("content", targets.content_id)};
    push_flag_args(args, "destination", destinations);
    push_flag_arg(args, "variant", call.arg("variant"));
    push_flag_arg(args, "at", call.arg("at"));
    push_flag_arg(args, "tz", call.arg("timeZone"));
    push_flag_arg(args, "note", note);
    args.push_back(flag_arg("mutation-id", call.mutation(mutation_name)));
    return args;
}

// An answer without a text id gives an empty string: the backend run has already succeeded by
// then, so the action still reports success.
std::string answer_id(const json& answer) {
    const json& id = answer_member(answer, "id");
    return id.is_string() ? id.get<std::string>() : std::string();
}

}  // namespace

sessions::ToolResult publish_action(const ActionCall& call) {
    auto targets = publish_targets(call);
    if (!targets) return targets.error();

    std::vector<std::string> review, direct;
    std::string reason;
    // Taint settles the matter alone: no account is looked up, and even one opened to agents goes
    // to review. The direct list stays empty.
    if (call.tainted) {
        review = targets->destination_ids;
        reason = "taint";
    } else {
        auto matches = look_up(call, *targets);
        if (!matches) return matches.error();
        for (const auto& match : *matches) {
            // Both conditions must allow a direct post: an account opened to agents still goes to
            // review when its platform is never for agents.
            bool needs_review = !match.opened_to_agents || channels::never_for_agents(match.provider);
            (needs_review ? review : direct).push_back(match.id);
        }
        reason = "platform";
    }

    json published = json::array();
    std::vector<std::string> notices;
    // The request goes first, so when it fails the direct posts are not sent either. It names only
    // the review accounts and has its own mutation name, apart from the direct send's.
    if (!review.empty()) {
        std::string note = request_note(call, reason == "taint" ? "Asked instead of posting: this conversation read the web."
                                                                 : "This platform needs your review for every post.");
        auto requested = run_backend_cli(call.command, request_args(call, *targets, review, note, "publish/request"));
        if (!requested) return backend_error_result(requested.error());
        published.push_back(json{{"mode", "request"}, {"reason", reason}, {"contentId", targets->content_id},
                                 {"requestId", answer_id(*requested)}, {"destinationIds", review}});
        notices.push_back(reason == "taint"
                              ? "This conversation read the web, so the desktop asked the person to review it instead "
                                "of posting. Nothing is posted until they approve it."
                              : "TikTok and YouTube need the person’s review for every post, so the desktop asked them "
                                "to review it. Nothing is posted until they approve it.");
    }
    if (!direct.empty()) {
        // Only direct posts use the settings, so a publish whose accounts all go to review is
        // accepted without them.
        const json& settings = call.arg("settings");
        if (!settings.is_string() && !settings.is_object())
            return usage_error("Give the post settings (settings) for accounts opened to agents.");
        std::vector<std::string> args{"publish", "send", flag_arg("content", targets->content_id)};
        push_flag_args(args, "destination", direct);
        // Text settings pass through as given, while an object is written as compact JSON. The
        // replace handler swaps invalid UTF-8 for a replacement character, where the default
        // handler would throw.
        args.push_back(flag_arg("settings", settings.is_string() ? settings.get<std::string>()
                                                                 : settings.dump(-1, ' ', false, json::error_handler_t::replace)));
        push_flag_arg(args, "variant", call.arg("variant"));
        push_flag_arg(args, "at", call.arg("at"));
        push_flag_arg(args, "tz", call.arg("timeZone"));
        args.push_back(flag_arg("mutation-id", call.mutation("publish")));
        auto sent = run_backend_cli(call.command, args);
        if (!sent) {
            // By now a review request may already be made. The error then carries it under
            // published, with the backend's own details moved to cause, so the agent can see which
            // part of its call took effect.
            json error = sent.error();
            if (!published.empty() && error.is_object())
                error["details"] = json{{"cause", answer_member(error, "details")}, {"published", published}};
            return backend_error_result(error);
        }
        published.push_back(json{{"mode", "direct"}, {"contentId", targets->content_id}, {"jobId", answer_id(*sent)},
                                 {"destinationIds", direct}});
        notices.push_back(call.arg("at").is_string() ? "Scheduled on the accounts opened to agents."
                                                     : "Sending to the accounts opened to agents.");
    }
    // At least one destination was required and each went into one of the two lists, so success
    // reports one or two entries. With accounts a for review and b direct, there is a request
    // entry, then a direct entry, and their notices are joined by a space.
    return sessions::tool_ok(json{{"published", std::move(published)}, {"message", fmt::format("{}", fmt::join(notices, " "))}});
}

// No account lookup or platform rule is needed here, since nothing is posted directly: every
// destination goes into one review request, tainted or not.
sessions::ToolResult publication_request_action(const ActionCall& call) {
    auto targets = publish_targets(call);
    if (!targets) return targets.error();
    // The person reviews a request knowing the conversation read the web, as
    // they do one a tainted publish made.
    std::string note = request_note(call, call.tainted ? "This conversation read the web." : "");
    auto requested =
        run_backend_cli(call.command, request_args(call, *targets, targets->destination_ids, note, "publication_request"));
    if (!requested) return backend_error_result(requested.error());
    // The backend's whole answer is returned as request, and the published entry repeats its id in
    // the shape publish_action uses, without a reason.
    return sessions::tool_ok(json{
        {"request", *requested},
        {"published", json::array({json{{"mode", "request"}, {"contentId", targets->content_id},
                                        {"requestId", answer_id(*requested)},
                                        {"destinationIds", targets->destination_ids}}})},
        {"message", "Asked the person to review and publish it. Nothing is posted until they approve it in pellora."}});
}

}  // namespace pellora::channels
