/*
 * Decides a tool call by a fixed chain of checks in which the first answer stands. A helper's call
 * must fit its profile before anything else is looked at; then the rules are compiled from the
 * policy state and the tool name picks the branch. The pellora tool's actions are settled here,
 * while shell and file calls go on to their own deciders with the compiled rules. Questions to the
 * person are JSON cards, and an unknown tool or action ends in a denial.
 */
#include "sessions/policy/evaluate_call.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "sessions/images/image_jobs.hpp"
#include "sessions/policy/json_members.hpp"
#include "sessions/policy/own_project.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/shell/shell_card.hpp"
#include "sessions/policy/shell/shell_decision.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

// The request is matched by `profile`; `name` and `description` only fill the text of a refusal,
// so the description has to be kept in step with `tools` by hand.
struct HelperProfile {
    std::string_view profile;
    std::string_view name;
    std::vector<std::string_view> tools;
    std::string_view description;
};

// Built once, on the first call. The views point at string literals, so they stay valid for the
// whole run.
const std::array<HelperProfile, 3>& helper_profiles() {
    static const std::array<HelperProfile, 3> profiles = {{
        {"maker", "maker", {"bash", "read", "write", "edit", "look", "pellora"},
         "work on files, run commands and generate images"},
        {"research", "research", {"web_fetch", "web_search", "read", "look"}, "read the web and files"},
        {"reviewer", "review", {"read", "look"}, "read files"},
    }};
    return profiles;
}

// The actions that pass without a card once the special cases in evaluate_tool_call have had their
// turn. A new action is denied until it is listed here.
constexpr std::array<std::string_view, 11> pellora_actions = {
    "image_generate", "image_status", "view",  "ask", "save", "label", "labels", "content_list", "publication_request",
    "publish",        "skill_propose"};

std::string text_arg(const Decide& request, const char* name) { return text_member(request.args, name); }

// Only a JSON true counts: a missing member, the text "true" or the number 1 all read as false.
bool conversation_flag(const Decide& request, const char* name) {
    if (!request.conversation.is_object()) return false;
    auto it = request.conversation.find(name);
    return it != request.conversation.end() && it->is_boolean() && it->get<bool>();
}

bool background_job(const Decide& request) {
    if (!request.conversation.is_object()) return false;
    auto it = request.conversation.find("source");
    return it != request.conversation.end() && it->is_string() && it->get<std::string>() == "job";
}

// An empty result means the profile doesn't object, not that the call is allowed:
// evaluate_tool_call goes on to judge it like any other. A request without a profile gets the
// limits of "research", so it can't run bash or write.
std::optional<Evaluation> helper_limits(const Decide& request) {
    std::string profile = request.profile.value_or("research");
    const auto& profiles = helper_profiles();
    auto found = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.profile == profile; });
    if (found == profiles.end())
        return Evaluation::deny(fmt::format("“{}” isn’t a kind of helper, so it didn’t run.", profile));
    if (std::find(found->tools.begin(), found->tools.end(), request.tool) == found->tools.end())
        return Evaluation::deny(fmt::format("The {} helper can only {}; “{}” isn’t one of its tools.", found->name,
                                            found->description, request.tool));
    // Having the pellora tool isn't enough for a helper. A maker's "save" passes the tool check
    // above and is refused here, while its "image_generate" goes on to the spending check.
    if (request.tool == "pellora") {
        std::string action = text_arg(request, "action");
        if (action != "image_generate" && action != "image_status")
            return Evaluation::deny(fmt::format(
                "A helper can’t use “{}”: of the pellora tool it has only image_generate and image_status. Report what "
                "you made; the pellora agent does the rest.",
                action));
    }
    return std::nullopt;
}

// The pellora tool's call on another project than the session's, from a
// conversation that read the web.
Evaluation other_project_card(std::string_view action, const std::string& project) {
    // The last title serves whatever isn't "save" or "labels", so a further action sent here needs
    // a title of its own.
    std::string title = action == "save"     ? fmt::format("Save a draft in project {}?", project)
                        : action == "labels" ? fmt::format("List the labels of project {}?", project)
                                             : fmt::format("List the content of project {}?", project);
    json card = {
        {"kind", "project"},    {"tool", "pellora"},      {"title", title},        {"detail", other_project_detail},
        {"project", project},   {"offerAlways", false},   {"offerSession", false},
    };
    return Evaluation::ask(std::move(card));
}

}  // namespace

RuleLists compile_rules(const PolicyFile& state) {
    RuleLists lists;
    bool tainted = state.taint.has_value();
    auto sort_in = [&](const PolicyRule& rule, bool person) {
        auto compiled = compile_rule(rule.pattern, rule.effect, rule.id);
        if (!compiled) return;
        if (compiled->effect == "deny") {
            lists.deny.push_back(std::move(*compiled));
        } else if (compiled->effect == "ask") {
            lists.ask.push_back(std::move(*compiled));
        } else {
            // Text read from the web could have steered the agent into a
            // command the person allowed in another context.
            if (person && tainted && std::holds_alternative<ShellMatcher>(compiled->matcher)) return;
            lists.allow.push_back(std::move(*compiled));
        }
    };
    // The built-in rules go in first, which gives each list its order.
    for (const auto& rule : builtin_rules()) sort_in(rule, false);
    for (const auto& rule : state.rules) sort_in(rule, true);
    return lists;
}

// Mode "skip" allows before anything else is read. Otherwise an image allowance spares the card
// only in a plain foreground turn: with one granted, a first request passes, but the same request
// from a helper, a background job or a resumed conversation still asks.
Evaluation decide_image_spend(std::span<const Allowance> allowances, std::string_view mode, const Decide& request) {
    if (mode == "skip") return Evaluation::allow();
    bool background = background_job(request);
    bool resumed = conversation_flag(request, "resumed");
    bool helper = request.from_helper();
    bool granted = std::any_of(allowances.begin(), allowances.end(), [](const Allowance& a) { return a.spend == "image"; });
    if (!background && !resumed && !helper && granted) return Evaluation::allow();

    std::string detail;
    // The first fitting text wins, so the combined case must stand before the two simpler ones;
    // below "helper" alone it would never be reached, and the card would lose its warning about
    // images already charged.
    if (helper && resumed)
        detail = "A helper of the pellora agent carries on after being interrupted; images it asked for before may "
                 "already have been made and charged.";
    else if (helper)
        detail = "A helper of the pellora agent wants to generate images. Helpers ask every time.";
    else if (background)
        detail = "A background job of the pellora agent wants to generate images.";
    else if (resumed)
        detail = "The pellora agent carries on after being interrupted; images it asked for before may already have "
                 "been made and charged.";
    else
        detail = "The pellora agent wants to generate images.";

    // The card shows what the action will make, so it reads the arguments
    // where the action does and counts them as the action counts them.
    const json& args = request.action_args();
    // The card speaks of at least one image: a count of 0 becomes 1 and gives "Make an image?",
    // while 3 gives "Make 3 images?".
    std::uint64_t count = std::max<std::uint64_t>(requested_image_count(args), 1);
    // Both stay null on the card when the argument is missing or isn't a string; a malformed
    // request still gets its question.
    json shape = nullptr, prompt = nullptr;
    if (auto it = args.find("shape"); it != args.end() && it->is_string()) shape = *it;
    // A long prompt is cut for the card alone; the request keeps its full text.
    if (auto it = args.find("prompt"); it != args.end() && it->is_string())
        prompt = core::first_chars(it->get_ref<const std::string&>(), 400);
    json card = {
        {"kind", "spend"},
        {"tool", "pellora"},
        {"title", count == 1 ? std::string("Make an image?") : fmt::format("Make {} images?", count)},
        {"detail", detail},
        {"spend", "image"},
        {"count", count},
        {"shape", shape},
        {"prompt", prompt},
        {"offerAlways", false},
        {"offerSession", !helper},
    };
    return Evaluation::ask(std::move(card));
}

// Asks whatever the arguments hold: without a string "contentId" the card carries null there.
// Neither a lasting nor a session-wide answer is offered, so one approval can't cover a later
// repeat.
Evaluation publish_again_card(const Decide& request) {
    const json& args = request.action_args();
    auto content_id = args.find("contentId");
    bool has_content = content_id != args.end() && content_id->is_string();
    json card = {
        {"kind", "publish_again"},
        {"tool", "pellora"},
        {"title", "Publish again?"},
        {"detail", "The pellora agent carries on after being interrupted; a publication it started before may already "
                   "be posted."},
        {"contentId", has_content ? *content_id : json(nullptr)},
        {"offerAlways", false},
        {"offerSession", false},
    };
    return Evaluation::ask(std::move(card));
}

Evaluation evaluate_tool_call(const PolicyContext& context, const PolicyFile& state, const Decide& request) {
    // Comes before any look at the mode, so "skip" doesn't widen what a helper may do.
    if (request.from_helper())
        if (auto refused = helper_limits(request)) return *refused;
    RuleLists rules = compile_rules(state);
    bool tainted = state.taint.has_value();
    const std::string& tool = request.tool;

    // Settled by name alone; neither the rules nor the mode are consulted.
    if (tool == "web_search" || tool == "web_fetch" || tool == "task" || tool == "wait") return Evaluation::allow();
    if (tool == "pellora") {
        std::string action = text_arg(request, "action");
        // Must come before the list of actions, which holds "publish" and would let it through
        // without a card.
        if (action == "publish" && conversation_flag(request, "resumed") && state.mode != "skip")
            return publish_again_card(request);
        if (action == "image_generate") return decide_image_spend(state.allowances, state.mode, request);
        // A tainted conversation asks only where the call names another project. With no such
        // project it falls through to the list below, which allows all three actions.
        if (tainted && state.mode != "skip" && (action == "save" || action == "labels" || action == "content_list"))
            if (auto project = other_project_argument(context, request))
                return other_project_card(action, *project);
        if (std::find(pellora_actions.begin(), pellora_actions.end(), action) != pellora_actions.end())
            return Evaluation::allow();
        return Evaluation::deny(fmt::format("The pellora tool has no action “{}”.", action));
    }
    // The shell decider gets the whole state besides the rules; the file decider needs just the
    // mode and the taint.
    if (tool == "bash") return decide_shell(context, rules, state, request);
    // "look" is judged as a read, so rules and folders treat the two tools alike.
    if (tool == "read" || tool == "look")
        return decide_file_call(context, rules, state.mode, tainted, FileAccess::Read, text_arg(request, "path"));
    if (tool == "write")
        return decide_file_call(context, rules, state.mode, tainted, FileAccess::Write, text_arg(request, "path"));
    if (tool == "edit")
        return decide_file_call(context, rules, state.mode, tainted, FileAccess::Edit, text_arg(request, "path"));
    return Evaluation::deny(fmt::format("“{}” isn’t a tool of the pellora agent.", tool));
}

}  // namespace pellora::sessions
