/*
 * Takes a bash call from its raw arguments to an Evaluation, leaving at the first step that
 * settles it and otherwise handing what it gathered to the card.
 */
#include "sessions/policy/shell/shell_decision.hpp"

#include "sessions/policy/shell/command_judgement.hpp"
#include "sessions/policy/git/git_question.hpp"
#include "sessions/policy/json_members.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/shell/run_choice.hpp"
#include "sessions/policy/shell/shell_card.hpp"
#include "sessions/policy/shell/line_reading.hpp"

namespace pellora::sessions {

Evaluation decide_shell(const PolicyContext& context, const RuleLists& rules, const PolicyFile& state,
                        const Decide& request) {
    auto reading = read_shell_line(context, rules, text_member(request.args, "command"));
    if (auto* refused = std::get_if<Evaluation>(&reading)) return std::move(*refused);
    const ReadShellLine& read = std::get<ReadShellLine>(reading);
    // This stands after the reading, so a line refused there is refused in skip mode too, and an
    // allowed one still reports its taint.
    if (state.mode == "skip") return Evaluation::allow(read.taint);

    const bool tainted = state.taint.has_value();
    // The line's git is judged several times over; git is asked once.
    GitAnswersKept git_answers;
    const std::vector<CommandJudgement> judged = judge_commands(context, read, rules.allow, tainted);

    std::optional<LineAsks> line_asks;
    // Also true for a line with no commands, as none_of holds on an empty list.
    const bool every_command_passes = std::none_of(judged.begin(), judged.end(), [](const CommandJudgement& judgement) {
        return judgement.role == CommandRole::Asks;
    });
    if (state.mode == "allowlist" && read.ask_matches.empty() && every_command_passes) {
        auto chosen = choose_how_commands_run(context, read, judged, rules.allow, tainted);
        if (auto* runs = std::get_if<Evaluation>(&chosen)) return std::move(*runs);
        line_asks = std::get<LineAsks>(std::move(chosen));
    }
    // Reached with line_asks empty when the mode, an ask rule or a command is what asks, and set
    // when the choice of how to run failed.
    return shell_card(context, read, judged, line_asks, state);
}

}  // namespace pellora::sessions
