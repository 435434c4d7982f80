/*
 * Builds the approval card for a bash command line that has to ask. shell_card walks the judged
 * segments once, setting a flag for several kinds of reason and keeping both the first reason and
 * the first that is more than a tainted read, then takes one sentence from an ordered chain of
 * conditions. The helpers above it word the reasons that belong to a single segment and those that
 * belong to the line as a whole. Whether a rule is offered and which taint source goes along are
 * settled after the wording, each by its own test. Nothing is kept between calls.
 */
#include "sessions/policy/shell/shell_card.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sessions/policy/allowlisted_command.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/text_tokens.hpp"
#include "sessions/policy/writing_options.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

// The needs for another project, content by id and a web check also depend on taint but are left
// out here. They therefore count as a first_other_need, and shell_card words the first two ahead
// of the tainted reads.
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
        // Stays empty where no folder yields a cause, or where there are no folders at all; the
        // callers then fall back on general words through value_or.
        std::optional<std::string> cause;
        for (const auto& folder : where.folders) {
            // The context is copied so that each folder can stand in as the working directory
            // without changing the caller's. The assignment inside the condition below is meant:
            // the loop stops at the first folder that gives a cause and keeps it.
            PolicyContext at = context;
            at.working_dir = folder;
            if ((cause = cause_of(at, segment))) break;
        }
        return cause;
    };
    // The needs whose sentence has a cause filled in come before the switch. Each fallback phrase
    // is written to fit the same place in its sentence, so the two must be changed together.
    if (need == ApprovalNeed::RepositoryMayRunPrograms)
        return fmt::format("This repository’s own files could make git run a program ({}), so even git’s reading "
                           "commands ask here.",
                           repository_cause(repository_program_cause)
                               .value_or("a hook, a filter or another setting, its own or a submodule’s"));
    if (need == ApprovalNeed::RepositoryUnclear)
        return fmt::format("{}, so what git would run there can’t be judged and even its reading commands ask.",
                           repository_cause(repository_unclear_cause)
                               .value_or("git would use another repository here than this check reads"));
    if (need == ApprovalNeed::RunsProgram)
        return fmt::format("It would run another program ({}), which neither the allowlist nor a rule of yours lets "
                           "a command of the allowlist do.",
                           program_the_command_would_run(segment).value_or("through its own options"));
    // A need without a case, such as Needed, gives nothing, and shell_card goes on to its general
    // sentences. A new ApprovalNeed lands in the default silently, so it needs a case here or a
    // branch there to get words of its own.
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

// A segment can have no words: the reader keeps one for a bare redirection such as `> out`, with
// only writes_file set. Both that and a null pointer give the fallback instead of reading the
// front of an empty vector.
std::string first_word(const ShellSegment* segment, std::string_view otherwise) {
    return segment && !segment->words.empty() ? segment->words.front() : std::string(otherwise);
}

// Why the line as a whole can't run split as its commands would each run.
std::string line_detail(const PolicyContext& context, const LineAsks& asks, bool tainted) {
    // Only the first named command is put into the sentences, even where several are named; with
    // none named, the general phrase stands in.
    const std::string fenced = first_word(asks.named.empty() ? nullptr : asks.named.front(), "the allowlist’s commands");
    switch (asks.why) {
        case LineAsks::Why::Unconfinable:
            // The sentence about running as nobody is left for one case: the kernel can confine
            // commands and the conversation is tainted. For example, commands_confinable true with
            // tainted false still gives the Landlock sentence.
            if (!context.commands_confinable || !tainted)
                return "This system’s kernel can’t confine commands (it has no Landlock), so even the allowlist’s "
                       "commands ask.";
            return "This conversation read the web, and as root its commands run confined only as nobody, which this "
                   "system can’t set up (it takes user namespaces, and mounts showing the session’s files as nobody’s), "
                   "so even the allowlist’s commands ask.";
        case LineAsks::Why::BoundBuiltin:
            return fmt::format("{0} is part of bash itself, and bash stays inside the kernel’s fence on this line, as "
                               "{1} runs there: what your rule lets {0} do can’t reach past the fence.",
                               first_word(asks.ruled, "This builtin"), fenced);
        case LineAsks::Why::NoPlace:
            return fmt::format("Where bash starts {} can’t be read from this line, so it can’t run outside the "
                               "kernel’s fence by your rule while {} runs inside it.",
                               first_word(asks.ruled, "the command your rule covers"), fenced);
        case LineAsks::Why::InSessionBeside:
            // Two uses have sentences of their own; any other value of `beside`, OpensFiles among
            // them, reaches the last return of this case.
            if (asks.beside == UnconfinedUse::RunsUntilStopped)
                return "The in-session pellora command can’t run confined, so a command beside it that follows its "
                       "input until stopped (tail -f) would run with no clock to end it.";
            if (asks.beside == UnconfinedUse::ReadsEnvironment)
                return "The in-session pellora command can’t run confined, so a command beside it that reads the "
                       "environment would read the agent’s own, which holds its token.";
            return "The in-session pellora command can’t run confined, so the commands beside it on this line would "
                   "open files unconfined too.";
    }
    // Each enumerator of Why returns above, so this serves a value outside them and keeps control
    // from running off the end of the function.
    return "It isn’t in the allowlist.";
}

}  // namespace

// The entries of `judged` and of `read.folders` are looked up by segment index, so both must run
// parallel to the line's segments.
Evaluation shell_card(const PolicyContext& context, const ReadShellLine& read, std::span<const CommandJudgement> judged,
                      const std::optional<LineAsks>& line_asks, const PolicyFile& state) {
    const ShellLine& line = read.line;
    const bool tainted = state.taint.has_value();
    // Points into `read` or, once replaced below, to the segments `line_asks` names; nothing is
    // copied, so those must outlive this call.
    std::vector<const ShellSegment*> unallowed;
    // Of the first segment that asks, and of the first that asks for more
    // than a tainted read.
    std::optional<ApprovalNeed> first_need, first_other_need;
    std::size_t first_other_segment = 0;
    bool app_records = false, outside = false, linked = false, unchecked_walk = false, other_project = false,
         content_by_id = false;
    for (std::size_t i = 0; i < line.segments.size(); ++i) {
        if (judged[i].role != CommandRole::Asks) continue;
        ApprovalNeed need = judged[i].need;
        unallowed.push_back(&line.segments[i]);
        // The two firsts can come from different segments. In a tainted conversation, `cat
        // /etc/hosts; make` judged OutsideWhileTainted and then Needed leaves first_need at the
        // outside read and first_other_need at Needed with segment 1, so the card's own detail is
        // sought for `make`.
        if (!first_need) first_need = need;
        if (!first_other_need && !tainted_read(need)) {
            first_other_need = need;
            first_other_segment = i;
        }
        // Each flag stays set once any asking segment raises it, so a reason on a later segment
        // can still word the card. Which one wins is settled by the order of the chain below, not
        // by the order on the line.
        app_records = app_records || need == ApprovalNeed::AppRecordsWhileTainted;
        outside = outside || need == ApprovalNeed::OutsideWhileTainted;
        linked = linked || need == ApprovalNeed::LinkedWhileTainted;
        unchecked_walk = unchecked_walk || need == ApprovalNeed::UncheckedWalkWhileTainted;
        other_project = other_project || need == ApprovalNeed::OtherProjectWhileTainted;
        content_by_id = content_by_id || need == ApprovalNeed::ContentByIdWhileTainted;
    }
    // decide_shell passes line_asks only when no command asks by itself, so the list is empty
    // until this point and first_need stays unset.
    if (line_asks) unallowed = line_asks->named;

    const auto& asked = read.ask_matches;
    auto matched = [&](std::string_view id) {
        return std::any_of(asked.begin(), asked.end(), [&](const CompiledRule* r) { return r->id == id; });
    };
    // Where an ask rule or the mode is the cause, no segment may be in the list; the title then
    // takes the line's first command, and a line without segments gives "this command".
    const ShellSegment* named = !unallowed.empty()       ? unallowed.front()
                                : !line.segments.empty() ? &line.segments.front()
                                                         : nullptr;
    std::string word = first_word(named, "this command");

    std::string detail;
    // This also holds when no segment asks at all, which is why the branches below pair it with a
    // flag.
    const bool only_tainted_reads = !first_other_need;
    const std::optional<std::string> own_detail =
        first_other_need ? segment_detail(context, *first_other_need, line.segments[first_other_segment],
                                          read.folders[first_other_segment])
                         : std::nullopt;
    // The order is the priority. An ask rule and the mode come first because they ask whatever the
    // commands are, then the line's own obstacle, then the segments' reasons, with the general
    // sentences last. Moving a branch changes which reason the person reads when several apply.
    if (!asked.empty())
        detail = fmt::format("A rule asks before {} runs.", asked.front()->pattern);
    else if (state.mode == "ask")
        detail = "Ask every time is on for this tab.";
    else if (line_asks)
        detail = line_detail(context, *line_asks, tainted);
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

    // Stays a JSON null unless a rule passes every test below; offerAlways is derived from that.
    json suggestion = nullptr;
    // No rule vouches for words bash may change, so none is offered for them;
    // nor for a line that writes a file, by redirection or by its own words,
    // or for what no rule would let through (a terminal, a file named like an
    // option, another program a command of the allowlist would run). A rule
    // answers only a reason that is the command's own: not a change of folder
    // before it, after which a rule for the command would let it run from
    // then on, wherever that led.
    bool rule_helps = !first_need || first_need == ApprovalNeed::Needed ||
                      first_need == ApprovalNeed::RepositoryMayRunPrograms ||
                      first_need == ApprovalNeed::RepositoryUnclear;
    // The size test must stand before the uses of front(), which needs a non-empty list. Two
    // asking commands get no offer, since a rule for one would leave the other asking. For a
    // line_asks card first_need is unset, so rule_helps is true and the single named command can
    // still get an offer.
    if (state.mode == "allowlist" && unallowed.size() == 1 && asked.empty() && !tainted && !line.nested &&
        !unallowed.front()->writes_file && !names_file_it_writes(unallowed.front()->words) &&
        !unallowed.front()->unsure && rule_helps) {
        // Offered only where, accepted, it lets that command through.
        auto rule = suggest_shell_rule(unallowed.front()->words);
        // The rule is compiled as an allow rule and tried on this very segment through a span of
        // one, so a suggestion that fails to compile or doesn't cover the command is dropped.
        auto compiled = rule ? compile_rule(*rule, "allow", "offered") : std::nullopt;
        if (compiled && segment_allowed_by_rules(context, line.nested, tainted, std::span(&*compiled, 1), *unallowed.front()))
            suggestion = *rule;
    }

    // Copied because `read` is const and the source may be replaced. A nested line is searched as
    // raw text for curl and wget, since its segments don't show reliably what runs.
    std::optional<TaintSource> taint = read.taint;
    if (matched("d4") || matched("d5") ||
        (line.nested && (holds_token(read.command, "curl", TokenKind::CommandName) ||
                         holds_token(read.command, "wget", TokenKind::CommandName))))
        taint = TaintSource{"shell", read.command, 0};

    // The kind depends on a matched ask rule alone, not on the reason chosen for the detail.
    json card = {
        {"kind", matched("d3") ? "publish" : "command"},
        {"tool", "bash"},
        {"title", fmt::format("Run {}?", word)},
        {"detail", detail},
        {"command", read.command},
        {"suggestedRule", suggestion},
        {"offerAlways", suggestion.is_string()},
        {"offerSession", false},
    };
    return Evaluation::ask(std::move(card), std::move(taint));
}

}  // namespace pellora::sessions
