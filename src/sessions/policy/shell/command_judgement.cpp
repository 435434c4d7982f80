#include "sessions/policy/shell/command_judgement.hpp"

namespace pellora::sessions {
namespace {

bool lets_through(ApprovalNeed need) { return need == ApprovalNeed::None || runs_if_confined(need); }

}  // namespace

std::vector<CommandJudgement> judge_commands(const PolicyContext& context, const ReadShellLine& read,
                                             std::span<const CompiledRule> allow_rules, bool tainted) {
    std::vector<CommandJudgement> judged;
    const ShellLine& line = read.line;
    for (std::size_t i = 0; i < line.segments.size(); ++i) {
        const ShellSegment& segment = line.segments[i];
        CommandJudgement judgement;
        judgement.need = segment_need_where_it_starts(context, read.folders[i], line.nested, tainted, allow_rules, segment);
        if (!lets_through(judgement.need)) {
            judgement.role = CommandRole::Asks;
        } else if (changes_folder_only(segment)) {
            judgement.role = CommandRole::FolderChange;
        } else {
            // What the allowlist makes of it with no rule of the person's. Each
            // answer may look at files and repositories, which may change
            // between the two (git is asked once per decision, but its files
            // are read again): only a rule that covers the command lets it out
            // of the fence, never a difference between two readings.
            ApprovalNeed alone = segment_need_where_it_starts(context, read.folders[i], line.nested, tainted, {}, segment);
            bool own = !segment.words.empty() && segment.words.front() == "pellora";
            if (lets_through(alone)) {
                judgement.role = own ? CommandRole::InSession : CommandRole::Fenced;
            } else if (segment_allowed_by_rules(context, line.nested, tainted, allow_rules, segment)) {
                judgement.role = CommandRole::Ruled;
            } else {
                judgement = {alone, CommandRole::Asks};
            }
        }
        judged.push_back(judgement);
    }
    return judged;
}

}  // namespace pellora::sessions
