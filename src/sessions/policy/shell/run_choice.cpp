#include "sessions/policy/shell/run_choice.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "sessions/policy/policy_types.hpp"

namespace pellora::sessions {
namespace {

template <typename List>
bool one_of(std::string_view word, const List& list) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// Words bash reads itself before the command they run: the command is what
// starts outside the fence.
constexpr std::string_view shell_wrappers[] = {"time", "!", "command", "builtin", "exec"};

// Bash's own builtins and keywords, which run inside the shell: on a line
// that runs fenced, inside the fence.
constexpr std::string_view shell_builtins[] = {
    ".",     ":",      "[",       "[[",      "]]",      "{",        "}",      "alias",  "bg",      "bind",
    "break", "builtin", "caller", "case",    "cd",      "command",  "compgen", "complete", "compopt", "continue",
    "coproc", "declare", "dirs",  "disown",  "do",      "done",     "echo",   "elif",   "else",    "enable",
    "esac",  "eval",   "exec",    "exit",    "export",  "false",    "fc",     "fg",     "fi",      "for",
    "function", "getopts", "hash", "help",   "history", "if",       "in",     "jobs",   "kill",    "let",
    "local", "logout", "mapfile", "popd",    "printf",  "pushd",    "pwd",    "read",   "readarray", "readonly",
    "return", "select", "set",    "shift",   "shopt",   "source",   "suspend", "test",  "then",    "time",
    "times", "trap",   "true",    "type",    "typeset", "ulimit",   "umask",  "unalias", "unset",  "until",
    "wait",  "while"};

// Of those, the ones whose effect reaches past the shell in a way the fence
// keeps in: limits handed to the programs it starts, signals to other
// processes, the history file, an editor, a library loaded as a builtin.
// What a rule lets them do can't happen on a line that runs fenced.
constexpr std::string_view bound_builtins[] = {"ulimit", "kill", "history", "fc", "enable"};

enum class Placement { Shell, Bound, Outside, NoPlace };

struct Placed {
    Placement placement = Placement::Shell;
    OutsideCommand command;
};

// How a command a rule (or, beside one, the allowlist for the in-session
// command) lets through runs on a fenced line.
Placed place(const ShellSegment& segment) {
    const auto& words = segment.words;
    std::size_t at = 0;
    while (at < words.size() && one_of(words[at], shell_wrappers)) ++at;
    if (at == words.size()) return {};
    if (one_of(words[at], bound_builtins)) return {Placement::Bound, {}};
    if (one_of(words[at], shell_builtins)) return {};
    if (segment.starts.size() != words.size()) return {Placement::NoPlace, {}};
    Placed placed{Placement::Outside, {}};
    placed.command.at = segment.starts[at];
    placed.command.words.assign(words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
    placed.command.patterns.assign(segment.patterns.begin() + static_cast<std::ptrdiff_t>(at), segment.patterns.end());
    placed.command.allowlisted = allowlisted_program(words[at]);
    return placed;
}

// The first programs of the fenced commands, each once.
std::vector<std::string> fenced_programs(const ShellLine& line, std::span<const CommandJudgement> judged) {
    std::vector<std::string> programs;
    for (std::size_t i = 0; i < line.segments.size(); ++i) {
        const auto& words = line.segments[i].words;
        if (judged[i].role != CommandRole::Fenced || words.empty()) continue;
        if (std::find(programs.begin(), programs.end(), words.front()) == programs.end()) programs.push_back(words.front());
    }
    return programs;
}

}  // namespace

std::variant<Evaluation, LineAsks> choose_how_commands_run(const PolicyContext& context, const ReadShellLine& read,
                                                           std::span<const CommandJudgement> judged,
                                                           std::span<const CompiledRule> allow_rules, bool tainted) {
    const ShellLine& line = read.line;
    std::vector<const ShellSegment*> fenced, in_session;
    std::vector<Placed> ruled;
    const ShellSegment* bound = nullptr;
    const ShellSegment* unplaced = nullptr;
    for (std::size_t i = 0; i < line.segments.size(); ++i) {
        const ShellSegment& segment = line.segments[i];
        if (judged[i].role == CommandRole::Fenced) fenced.push_back(&segment);
        if (judged[i].role == CommandRole::InSession) in_session.push_back(&segment);
        if (judged[i].role != CommandRole::Ruled) continue;
        Placed placed = place(segment);
        if (placed.placement == Placement::Bound && !bound) bound = &segment;
        if (placed.placement == Placement::NoPlace && !unplaced) unplaced = &segment;
        if (placed.placement == Placement::Outside) ruled.push_back(std::move(placed));
    }
    // Beside a command that runs outside the fence, the in-session command
    // runs outside it as well, as it must (the rest stays fenced, where its
    // filters ran unconfined before).
    if (!ruled.empty())
        for (const ShellSegment* own : in_session) {
            Placed placed = place(*own);
            if (placed.placement == Placement::Outside) ruled.push_back(std::move(placed));
            else if (!unplaced) unplaced = own;
        }
    const bool confinable = context.commands_confinable && (!tainted || context.tainted_commands_confinable);
    // Every command of it lets itself through, each by a rule of the
    // person's: nothing on the line gains from another's rule.
    const bool rules_vouch = std::all_of(line.segments.begin(), line.segments.end(), [&](const ShellSegment& segment) {
        return segment_allowed_by_rules(context, line.nested, tainted, allow_rules, segment);
    });

    Evaluation runs = Evaluation::allow(read.taint);
    runs.segments = line.segments.size();
    if (!ruled.empty() || bound || unplaced) {
        // Where it can't be split, a line whose every command a rule lets
        // through runs as it is: nothing on it gains from another's rule.
        auto unsplit = [&](LineAsks asks) -> std::variant<Evaluation, LineAsks> {
            if (rules_vouch) return runs;
            return asks;
        };
        if (bound) return unsplit({LineAsks::Why::BoundBuiltin, fenced, bound});
        if (!confinable) return unsplit({LineAsks::Why::Unconfinable, fenced});
        if (unplaced) return unsplit({LineAsks::Why::NoPlace, fenced, unplaced});
        runs.confine = true;
        runs.programs = fenced_programs(line, judged);
        // What a rule lets out runs as long as it would unfenced, unless a
        // fenced command of the line needs the clock to end it.
        runs.clock = std::any_of(fenced.begin(), fenced.end(), [](const ShellSegment* segment) {
            return waits_until_stopped(*segment);
        });
        for (auto& placed : ruled) runs.outside.push_back(std::move(placed.command));
        std::sort(runs.outside.begin(), runs.outside.end(),
                  [](const OutsideCommand& a, const OutsideCommand& b) { return a.at < b.at; });
        return runs;
    }
    if (!in_session.empty()) {
        // The in-session command must reach the app, so the line runs
        // unconfined, within limits where filters run beside it; only a
        // filter of its output may stand beside it there.
        for (const ShellSegment* segment : fenced)
            if (UnconfinedUse use = unconfined_use(*segment); use != UnconfinedUse::InputOnly)
                return LineAsks{LineAsks::Why::InSessionBeside, {}, nullptr, use};
        runs.limit = !fenced.empty();
        return runs;
    }
    if (confinable) {
        runs.confine = true;
        runs.programs = fenced_programs(line, judged);
        return runs;
    }
    if (rules_vouch) return Evaluation::allow(read.taint);
    std::vector<const ShellSegment*> all;
    for (const auto& segment : line.segments) all.push_back(&segment);
    return LineAsks{LineAsks::Why::Unconfinable, all};
}

}  // namespace pellora::sessions
