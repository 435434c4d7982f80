#include "sessions/policy/evaluate_call.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "sessions/images/image_jobs.hpp"
#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/allowlisted_command.hpp"
#include "sessions/policy/git/git_question.hpp"
#include "sessions/policy/json_members.hpp"
#include "sessions/policy/known_parameters.hpp"
#include "sessions/policy/option_parser.hpp"
#include "sessions/policy/own_project.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/shell_words.hpp"
#include "sessions/policy/terminal_paths.hpp"
#include "sessions/policy/text_tokens.hpp"
#include "sessions/policy/writing_options.hpp"
#include "sessions/policy/wrapper_words.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

struct HelperProfile {
    std::string_view profile;
    std::string_view name;
    std::vector<std::string_view> tools;
    std::string_view description;
};

const std::array<HelperProfile, 3>& helper_profiles() {
    static const std::array<HelperProfile, 3> profiles = {{
        {"maker", "maker", {"bash", "read", "write", "edit", "look", "pellora"},
         "work on files, run commands and generate images"},
        {"research", "research", {"web_fetch", "web_search", "read", "look"}, "read the web and files"},
        {"reviewer", "review", {"read", "look"}, "read files"},
    }};
    return profiles;
}

constexpr std::array<std::string_view, 11> pellora_actions = {
    "image_generate", "image_status", "view",  "ask", "save", "label", "labels", "content_list", "publication_request",
    "publish",        "skill_propose"};

std::string text_arg(const Decide& request, const char* name) { return text_member(request.args, name); }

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

std::optional<Evaluation> helper_limits(const Decide& request) {
    std::string profile = request.profile.value_or("research");
    const auto& profiles = helper_profiles();
    auto found = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.profile == profile; });
    if (found == profiles.end())
        return Evaluation::deny(fmt::format("“{}” isn’t a kind of helper, so it didn’t run.", profile));
    if (std::find(found->tools.begin(), found->tools.end(), request.tool) == found->tools.end())
        return Evaluation::deny(fmt::format("The {} helper can only {}; “{}” isn’t one of its tools.", found->name,
                                            found->description, request.tool));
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

bool allowed_need(ApprovalNeed need) { return need == ApprovalNeed::None || runs_if_confined(need); }

constexpr std::string_view other_project_detail =
    "This conversation read the web, so it stays in this session’s project: reaching another project asks every "
    "time.";

// The pellora tool's call on another project than the session's, from a
// conversation that read the web.
Evaluation other_project_card(std::string_view action, const std::string& project) {
    std::string title = action == "save"     ? fmt::format("Save a draft in project {}?", project)
                        : action == "labels" ? fmt::format("List the labels of project {}?", project)
                                             : fmt::format("List the content of project {}?", project);
    json card = {
        {"kind", "project"},    {"tool", "pellora"},      {"title", title},        {"detail", other_project_detail},
        {"project", project},   {"offerAlways", false},   {"offerSession", false},
    };
    return Evaluation::ask(std::move(card));
}

// What the built-in allowlist alone, with no rule of the person's, makes of a
// line. `alone`: it lets every segment through, so the line runs confined.
// The in-session pellora command is left out: it must reach the app and the
// maker's backend and read its sign-in, and its arguments are checked one by
// one. `own_command_mixed`: it lets through every segment but that command,
// which runs unconfined, and the others on its line would with it; that
// matters only when one of them opens files or runs until stopped (a filter
// of its output such as jq does neither): `beside` says which.
struct AllowlistReading {
    bool alone = true;
    bool own_command_mixed = false;
    bool own_with_filters = false;  // the in-session command and others the allowlist lets through
    UnconfinedUse beside = UnconfinedUse::InputOnly;
    // The first segment besides the in-session command that only a rule of
    // the person's lets through, so the line runs unconfined.
    const ShellSegment* beyond = nullptr;
};

AllowlistReading read_by_allowlist(const PolicyContext& context, const ShellLine& line,
                                   std::span<const SegmentFolders> folders, bool tainted) {
    bool own = false, others = false, others_allowed = true;
    const ShellSegment* beyond = nullptr;
    UnconfinedUse beside = UnconfinedUse::InputOnly;
    for (std::size_t i = 0; i < line.segments.size(); ++i) {
        const ShellSegment& segment = line.segments[i];
        // A change of folder runs no program: whatever lets it through
        // leaves the rest of the line as the allowlist reads it.
        if (changes_folder_only(segment)) continue;
        if (!segment.words.empty() && segment.words.front() == "pellora") {
            own = true;
        } else {
            others = true;
            if (beside == UnconfinedUse::InputOnly) beside = unconfined_use(segment);
            // Each answer may look at files and repositories: asked once, and
            // no more once one segment needs the person.
            if (others_allowed &&
                !allowed_need(segment_need_where_it_starts(context, folders[i], line.nested, tainted, {}, segment))) {
                others_allowed = false;
                beyond = &segment;
            }
        }
    }
    return {.alone = !own && others_allowed,
            .own_command_mixed = own && others && others_allowed && beside != UnconfinedUse::InputOnly,
            .own_with_filters = own && others && others_allowed,
            .beside = beside,
            .beyond = beyond};
}

// What bash may make of the segment's patterns: nothing (none), file names
// the check never sees, or also words that read as options.
enum class Patterns { None, Names, MaybeOptions };

Patterns patterns_of(const ShellSegment& segment) {
    Patterns found = Patterns::None;
    for (std::size_t i = 0; i < segment.words.size(); ++i) {
        if (!segment.patterns[i]) continue;
        if (pattern_may_become_option(segment.words[i])) return Patterns::MaybeOptions;
        found = Patterns::Names;
    }
    return found;
}

bool tainted_read(ApprovalNeed need) {
    return need == ApprovalNeed::OutsideWhileTainted || need == ApprovalNeed::AppRecordsWhileTainted ||
           need == ApprovalNeed::LinkedWhileTainted || need == ApprovalNeed::UncheckedWalkWhileTainted;
}

// The card's words for a reason that belongs to one segment whatever the
// rest of the line is; nothing for one that isn't in the allowlist.
std::optional<std::string> segment_detail(const PolicyContext& context, ApprovalNeed need, const ShellSegment& segment,
                                          const SegmentFolders& where) {
    // What git's repository says, from the first folder the segment may
    // start in where it says anything.
    auto repository_cause = [&](auto cause_of) {
        std::optional<std::string> cause;
        for (const auto& folder : where.folders) {
            PolicyContext at = context;
            at.working_dir = folder;
            if ((cause = cause_of(at, segment))) break;
        }
        return cause;
    };
    if (need == ApprovalNeed::RepositoryMayRunPrograms)
        return fmt::format("This repository’s own files could make git run a program ({}), so even git’s reading "
                           "commands ask here.",
                           repository_cause(repository_program_cause)
                               .value_or("a hook, a filter or another setting, its own or a submodule’s"));
    if (need == ApprovalNeed::RepositoryUnclear)
        return fmt::format("{}, so what git would run there can’t be judged and even its reading commands ask.",
                           repository_cause(repository_unclear_cause)
                               .value_or("git would use another repository here than this check reads"));
    switch (need) {
        case ApprovalNeed::WritesFile:
            return "It writes to or deletes a file, and the allowlist lets through only commands that change no file.";
        case ApprovalNeed::Expands:
            return "Bash would expand part of it first (a variable, a pattern, braces or a “~”), so what runs can’t be "
                   "read from its words.";
        case ApprovalNeed::OpensNetwork:
            return "It names /dev/tcp/… or /dev/udp/…, which bash opens as a network connection.";
        case ApprovalNeed::NamesTerminal:
            return "It names a terminal or console (or a pattern that could match one), which a command opens only "
                   "with your approval: it could read what is typed there.";
        case ApprovalNeed::PathLeadsOutside:
            return "A path it names leads outside this session’s folder, where the in-session command works only with "
                   "your approval.";
        case ApprovalNeed::WebCheckWhileTainted:
            return "This conversation read the web, so checking a web page asks every time: its address could carry "
                   "this session’s data out.";
        case ApprovalNeed::AfterUnknownFolder:
            return "It runs after a change of folder the check can’t follow (cd alone, cd -, popd), so what it would "
                   "read or run there can’t be judged.";
        case ApprovalNeed::OptionNamedFile:
            return "A file in this session’s folder is named like an option (it begins with “-”), and the pattern would "
                   "hand it to the command as one.";
        default: return std::nullopt;
    }
}

// Why a segment the allowlist lets through only where its line runs
// confined keeps this line, which a rule of the person's makes run
// unconfined, asking: the command the rule lets through, and what the
// allowlist vouches for only under the kernel's fence.
std::string unconfined_line_detail(const PolicyContext& context, const ShellSegment* beyond,
                                   const ShellSegment& confined, bool may_fetch) {
    std::string why;
    if (may_fetch)
        why = "git in this partial clone may fetch what the clone left out over the network";
    else if (patterns_of(confined) == Patterns::MaybeOptions)
        why = "a file name its pattern matches could read as an option";
    else if (patterns_of(confined) == Patterns::Names)
        why = "bash fills in its pattern with file names the check never sees";
    else if (confined.known_values)
        why = "bash fills in $HOME or $PWD from the command’s own environment";
    else if (segment_names_terminal(context, confined))
        why = "it names a terminal or console";
    else if (opens_files_the_line_does_not_name(confined))
        why = "it opens files the line doesn’t name (a walk’s links, a file of names), which could be a terminal";
    else
        why = "it follows its file until stopped (tail -f), and only a confined line has a clock to end it";
    std::string command = beyond && !beyond->words.empty() ? beyond->words.front() : std::string("A command");
    return fmt::format("{} runs by your rule, not by the allowlist, so the line runs unconfined; the allowlist lets {} "
                       "through only where the line runs confined, as {}.",
                       command, confined.words.front(), why);
}

Evaluation decide_shell(const PolicyContext& context, const RuleLists& rules, const PolicyFile& state,
                        const Decide& request) {
    std::string command = text_arg(request, "command");
    if (command.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return Evaluation::deny("Give a command to run.");
    ShellLine line = split_shell_segments(command);
    bool tainted = state.taint.has_value();
    // The line's git is judged several times over; git is asked once.
    GitAnswersKept git_answers;

    // Deny and ask rules hold for their command under a wrapper too (time rm,
    // sudo -u x rm, bash -c 'rm …').
    auto matches = [](const CompiledRule& rule, const ShellSegment& segment) {
        auto* shell = std::get_if<ShellMatcher>(&rule.matcher);
        if (!shell) return false;
        auto texts = wrapped_texts(segment.words);
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) { return shell_rule_matches(*shell, text); });
    };
    for (const auto& segment : line.segments)
        for (const auto& rule : rules.deny)
            if (matches(rule, segment)) return Evaluation::deny(fmt::format("A rule denies this command: {}.", rule.pattern));

    std::optional<TaintSource> taint;
    for (const auto& segment : line.segments)
        if (runs_visibility_web_read(segment.words)) {
            taint = TaintSource{"shell", core::first_chars(command, 500), core::now_millis()};
            break;
        }
    if (state.mode == "skip") return Evaluation::allow(taint);

    std::vector<const CompiledRule*> ask_matches;
    for (const auto& segment : line.segments)
        for (const auto& rule : rules.ask)
            if (matches(rule, segment)) ask_matches.push_back(&rule);
    // Rules matched the words as written; the allowlist reads them with what
    // it knows of $HOME and $PWD filled in.
    line = with_known_parameters(context, command, line);
    std::vector<const ShellSegment*> unallowed, confined_only;
    // Of the first unallowed segment, and of the first that asks for more
    // than a tainted read.
    std::optional<ApprovalNeed> first_need, first_other_need;
    std::size_t first_other_segment = 0;
    bool app_records = false, outside = false, linked = false, unchecked_walk = false, other_project = false,
         content_by_id = false, may_fetch = false;
    const std::vector<SegmentFolders> folders = segment_folders(context, line);
    for (std::size_t i = 0; i < line.segments.size(); ++i) {
        const ShellSegment& segment = line.segments[i];
        ApprovalNeed need =
            segment_need_where_it_starts(context, folders[i], line.nested, tainted, rules.allow, segment);
        if (need == ApprovalNeed::None) continue;
        if (runs_if_confined(need)) {
            confined_only.push_back(&segment);
            if (need == ApprovalNeed::NoneIfConfinedMayFetch) may_fetch = true;
            continue;
        }
        unallowed.push_back(&segment);
        if (!first_need) first_need = need;
        if (!first_other_need && !tainted_read(need)) {
            first_other_need = need;
            first_other_segment = i;
        }
        if (need == ApprovalNeed::AppRecordsWhileTainted) app_records = true;
        if (need == ApprovalNeed::OutsideWhileTainted) outside = true;
        if (need == ApprovalNeed::LinkedWhileTainted) linked = true;
        if (need == ApprovalNeed::UncheckedWalkWhileTainted) unchecked_walk = true;
        if (need == ApprovalNeed::OtherProjectWhileTainted) other_project = true;
        if (need == ApprovalNeed::ContentByIdWhileTainted) content_by_id = true;
    }
    AllowlistReading allowlist = read_by_allowlist(context, line, folders, tainted);
    bool own_command_mixed = allowlist.own_command_mixed;
    bool unconfinable = false, pattern_unconfined = false;
    if (state.mode == "allowlist" && ask_matches.empty() && unallowed.empty() && !own_command_mixed) {
        Evaluation allowed = Evaluation::allow(taint);
        allowed.confine = allowlist.alone;
        allowed.segments = line.segments.size();
        if (allowed.confine)
            for (const auto& segment : line.segments)
                if (!segment.words.empty() && !changes_folder_only(segment) &&
                    std::find(allowed.programs.begin(), allowed.programs.end(),
                                                        segment.words.front()) == allowed.programs.end())
                    allowed.programs.push_back(segment.words.front());
        // As root a tainted line runs as nobody, which needs what this
        // system may not offer (`nobody_view_possible`).
        const bool confinable = context.commands_confinable && (!tainted || context.tainted_commands_confinable);
        if (allowed.confine && confinable) return allowed;
        // Where the line runs as it is, each segment needs more than the
        // allowlist's say: a rule of the person's, or no pattern that could
        // turn into an option.
        bool rules_vouch = std::all_of(line.segments.begin(), line.segments.end(), [&](const ShellSegment& segment) {
            return segment_allowed_by_rules(context, line.nested, tainted, rules.allow, segment);
        });
        if (rules_vouch) return Evaluation::allow(taint);
        if (!allowed.confine && confined_only.empty()) {
            allowed.limit = allowlist.own_with_filters;
            return allowed;
        }
        if (allowed.confine) {
            unconfinable = true;
            // A rule of the person's lets such a line run: offered as for any other.
            for (const auto& segment : line.segments) unallowed.push_back(&segment);
        } else {
            pattern_unconfined = true;
            unallowed = confined_only;
        }
    }

    auto matched = [&](std::string_view id) {
        return std::any_of(ask_matches.begin(), ask_matches.end(), [&](const CompiledRule* r) { return r->id == id; });
    };
    const ShellSegment* named = !unallowed.empty() ? unallowed.front()
                                : !line.segments.empty() ? &line.segments.front()
                                                         : nullptr;
    std::string word = named && !named->words.empty() ? named->words.front() : "this command";

    std::string detail;
    const bool only_tainted_reads = !first_other_need;
    const std::optional<std::string> own_detail =
        first_other_need ? segment_detail(context, *first_other_need, line.segments[first_other_segment],
                                          folders[first_other_segment])
                         : std::nullopt;
    if (!ask_matches.empty())
        detail = fmt::format("A rule asks before {} runs.", ask_matches.front()->pattern);
    else if (state.mode == "ask")
        detail = "Ask every time is on for this tab.";
    else if (unconfinable && !context.commands_confinable)
        detail = "This system’s kernel can’t confine commands (it has no Landlock), so even the allowlist’s commands "
                 "ask.";
    else if (unconfinable)
        detail = "This conversation read the web, and as root its commands run confined only as nobody, which this "
                 "system can’t set up (it takes user namespaces, and mounts showing the session’s files as nobody’s), "
                 "so even the allowlist’s commands ask.";
    else if (pattern_unconfined)
        detail = unconfined_line_detail(context, allowlist.beyond, *confined_only.front(), may_fetch);
    else if (unallowed.empty() && own_command_mixed && allowlist.beside == UnconfinedUse::RunsUntilStopped)
        detail = "The in-session pellora command can’t run confined, so a command beside it that follows its input "
                 "until stopped (tail -f) would run with no clock to end it.";
    else if (unallowed.empty() && own_command_mixed && allowlist.beside == UnconfinedUse::ReadsEnvironment)
        detail = "The in-session pellora command can’t run confined, so a command beside it that reads the environment "
                 "would read the agent’s own, which holds its token.";
    else if (unallowed.empty() && own_command_mixed)
        detail = "The in-session pellora command can’t run confined, so the commands beside it on this line would "
                 "open files unconfined too.";
    else if (first_need == ApprovalNeed::WritesAppRecords)
        detail = "It would write in .pellora, where the app keeps this session’s own records (terminal scrollback, "
                 "other agents’ conversations).";
    else if (other_project)
        detail = other_project_detail;
    else if (content_by_id)
        detail = "This conversation read the web, and the in-session command names content by id alone, which may be "
                 "another project’s: labelling or publishing through it asks every time.";
    else if (tainted && only_tainted_reads && app_records)
        detail = "This conversation read the web, and this command would also read .pellora, where the app keeps this "
                 "session’s own records (terminal scrollback, other agents’ conversations).";
    else if (tainted && only_tainted_reads && outside)
        detail = "This conversation read the web, so reading files outside this session’s folder asks every time.";
    else if (tainted && only_tainted_reads && linked)
        detail = "This conversation read the web, and a file this command would read has other names too (a hard "
                 "link): it may be a file from outside this session, which it would read as one of its own.";
    else if (tainted && only_tainted_reads && unchecked_walk)
        detail = "This conversation read the web, and the folders this command would search hold more files than "
                 "are looked through for a hard link to a file only root may read, which it would read as one of "
                 "this session’s own.";
    else if (line.nested)
        detail = "It runs a command inside another, which the allowlist can’t check.";
    else if (own_detail)
        detail = *own_detail;
    else if (tainted)
        detail = "This conversation read the web, so commands outside the built-in allowlist ask every time.";
    else
        detail = "It isn’t in the allowlist.";

    json suggestion = nullptr;
    // No rule vouches for words bash may change, so none is offered for them;
    // nor for a line that writes a file, by redirection or by its own words,
    // or for what no rule would let through (a terminal). A rule answers only
    // a reason that is the command's own: not a change of folder before it,
    // after which a rule for the command would let it run from then on,
    // wherever that led.
    bool rule_helps = !first_need || first_need == ApprovalNeed::Needed || first_need == ApprovalNeed::OptionNamedFile ||
                      first_need == ApprovalNeed::RepositoryMayRunPrograms ||
                      first_need == ApprovalNeed::RepositoryUnclear;
    if (state.mode == "allowlist" && unallowed.size() == 1 && ask_matches.empty() && !tainted && !line.nested &&
        !unallowed.front()->writes_file && !names_file_it_writes(unallowed.front()->words) &&
        !unallowed.front()->unsure && rule_helps) {
        // Offered only where, accepted, it lets that command through.
        auto rule = suggest_shell_rule(unallowed.front()->words);
        auto compiled = rule ? compile_rule(*rule, "allow", "offered") : std::nullopt;
        if (compiled && segment_allowed_by_rules(context, line.nested, tainted, std::span(&*compiled, 1), *unallowed.front()))
            suggestion = *rule;
    }

    if (matched("d4") || matched("d5") ||
        (line.nested && (holds_token(command, "curl", TokenKind::CommandName) ||
                         holds_token(command, "wget", TokenKind::CommandName))))
        taint = TaintSource{"shell", command, 0};

    json card = {
        {"kind", matched("d3") ? "publish" : "command"},
        {"tool", "bash"},
        {"title", fmt::format("Run {}?", word)},
        {"detail", detail},
        {"command", command},
        {"suggestedRule", suggestion},
        {"offerAlways", suggestion.is_string()},
        {"offerSession", false},
    };
    return Evaluation::ask(std::move(card), std::move(taint));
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
    for (const auto& rule : builtin_rules()) sort_in(rule, false);
    for (const auto& rule : state.rules) sort_in(rule, true);
    return lists;
}

Evaluation decide_image_spend(std::span<const Allowance> allowances, std::string_view mode, const Decide& request) {
    if (mode == "skip") return Evaluation::allow();
    bool background = background_job(request);
    bool resumed = conversation_flag(request, "resumed");
    bool helper = request.from_helper();
    bool granted = std::any_of(allowances.begin(), allowances.end(), [](const Allowance& a) { return a.spend == "image"; });
    if (!background && !resumed && !helper && granted) return Evaluation::allow();

    std::string detail;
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
    std::uint64_t count = std::max<std::uint64_t>(requested_image_count(args), 1);
    json shape = nullptr, prompt = nullptr;
    if (auto it = args.find("shape"); it != args.end() && it->is_string()) shape = *it;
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
    if (request.from_helper())
        if (auto refused = helper_limits(request)) return *refused;
    RuleLists rules = compile_rules(state);
    bool tainted = state.taint.has_value();
    const std::string& tool = request.tool;

    if (tool == "web_search" || tool == "web_fetch" || tool == "task" || tool == "wait") return Evaluation::allow();
    if (tool == "pellora") {
        std::string action = text_arg(request, "action");
        if (action == "publish" && conversation_flag(request, "resumed") && state.mode != "skip")
            return publish_again_card(request);
        if (action == "image_generate") return decide_image_spend(state.allowances, state.mode, request);
        if (tainted && state.mode != "skip" && (action == "save" || action == "labels" || action == "content_list"))
            if (auto project = other_project_argument(context, request))
                return other_project_card(action, *project);
        if (std::find(pellora_actions.begin(), pellora_actions.end(), action) != pellora_actions.end())
            return Evaluation::allow();
        return Evaluation::deny(fmt::format("The pellora tool has no action “{}”.", action));
    }
    if (tool == "bash") return decide_shell(context, rules, state, request);
    if (tool == "read" || tool == "look")
        return decide_file_call(context, rules, state.mode, tainted, FileAccess::Read, text_arg(request, "path"));
    if (tool == "write")
        return decide_file_call(context, rules, state.mode, tainted, FileAccess::Write, text_arg(request, "path"));
    if (tool == "edit")
        return decide_file_call(context, rules, state.mode, tainted, FileAccess::Edit, text_arg(request, "path"));
    return Evaluation::deny(fmt::format("“{}” isn’t a tool of the pellora agent.", tool));
}

}  // namespace pellora::sessions
