// A line whose own words write a file (an output option, an output operand)
// is no line to take a rule from, and no rule of the person's lets it run:
// a rule for what reads like a reader would let it write anywhere.
#include <gtest/gtest.h>

#include "policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"

using namespace pellora::sessions;
using nlohmann::json;

namespace {

// Each call builds a new PolicyFile holding just the given rules, so no row sees state left by
// another. With no rules passed, the verdict comes from the command line and the context alone.
Evaluation decide(const PolicyContext& context, const std::string& command, std::vector<PolicyRule> rules = {}) {
    PolicyFile state;
    state.rules = std::move(rules);
    Decide request;
    request.call_id = "c1";
    request.tool = "bash";
    request.args = {{"command", command}};
    return evaluate_tool_call(context, state, request);
}

// Only the pattern varies. The id is fixed, so two rules from this helper would share it; the
// callers pass at most one at a time.
PolicyRule allow(const std::string& pattern) { return {"r0000000a", "allow", pattern, "person", 1}; }

TEST(WritingOptions, ALineThatWritesThroughItsWordsAsksWithoutARuleWhateverRuleNamesIt) {
    pellora::testing::PolicyPlaces places;
    const auto context = places.context();
    struct Row {
        const char* command;
        const char* rule;  // a rule of the person's for that command
    };
    // The rows cover several spellings of one output. Git takes shortened long options, so --outp
    // and --o=x count as --output, and sort -ro is -r bundled with -o. In "uniq -f 1 in.txt ../x"
    // the 1 belongs to -f, which leaves in.txt as input and ../x as the second operand, the
    // output. After "--", -x is a file name and no option.
    const Row rows[] = {
        {"git log --output=/tmp/x", "Shell(git log:*)"},
        {"git log --oneline --output /tmp/x", "Shell(git log:*)"},
        {"git diff --outp=../x", "Shell(git diff:*)"},
        {"git -C . --no-pager show --o=x HEAD", "Shell(git show:*)"},
        {"git format-patch -o ../out HEAD~1", "Shell(git format-patch:*)"},
        {"git format-patch --output-directory=../out HEAD~1", "Shell(git format-patch:*)"},
        {"git archive -o ../x.zip HEAD", "Shell(git archive:*)"},
        {"sort -o ../x in.txt", "Shell(sort:*)"},
        {"sort -ro ../x in.txt", "Shell(sort:*)"},
        {"sort --outp=../x in.txt", "Shell(sort:*)"},
        {"tee ../x", "Shell(tee:*)"},
        {"tee -a -- -x", "Shell(tee:*)"},
        {"uniq in.txt ../x", "Shell(uniq:*)"},
        {"uniq -f 1 in.txt ../x", "Shell(uniq:*)"},
        {"uniq -- in.txt -x", "Shell(uniq:*)"},
        {"tree -o ../x", "Shell(tree:*)"},
        {"tree -R -H x", "Shell(tree:*)"},
        {"find . -fprint ../x", "Shell(find:*)"},
        {"find . -name '*.tmp' -delete", "Shell(find:*)"},
        {"file -C -m magic", "Shell(file:*)"},
        {"sed -i s/a/b/ in.txt", "Shell(sed:*)"},
        {"sed --in-place=.bak s/a/b/ in.txt", "Shell(sed:*)"},
        {"dd if=in.txt of=../x", "Shell(dd:*)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        for (bool with_rule : {false, true}) {
            // Both arms must be the same vector type, so the empty case is spelled out. The pass
            // without a rule shows the line asks by itself; the pass with one shows the rule
            // doesn't change that.
            Evaluation outcome = decide(context, row.command, with_rule ? std::vector{allow(row.rule)} : std::vector<PolicyRule>{});
            ASSERT_EQ(outcome.kind, Evaluation::Kind::Ask) << with_rule;
            EXPECT_EQ(outcome.approval["suggestedRule"], nullptr);
            EXPECT_EQ(outcome.approval["offerAlways"], false);
        }
    }
}

TEST(WritingOptions, CloseFormsThatWriteNothingKeepTheirRuleAndRun) {
    pellora::testing::PolicyPlaces places;
    const auto context = places.context();
    struct Row {
        const char* command;
        std::optional<std::string> suggested;  // none: it runs without a card
    };
    // These sit right beside the writing forms. --output-indicator-new merely begins like
    // --output, "uniq -f 1 in.txt" has one operand and so no output file, and tee without operands
    // copies to standard output only. The last four rows still ask, but with a rule on offer.
    const Row rows[] = {
        {"git log --oneline -n 5", std::nullopt},
        {"git diff --output-indicator-new=+", std::nullopt},
        {"sort -rn in.txt", std::nullopt},
        {"uniq -f 1 in.txt", std::nullopt},
        {"uniq -c in.txt", std::nullopt},
        {"git push origin main", "Shell(git push:*)"},
        {"tee", "Shell(tee:*)"},
        {"sed -n p in.txt", "Shell(sed:*)"},
        {"dd if=in.txt", "Shell(dd:*)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        Evaluation outcome = decide(context, row.command);
        // An allowed line has no card to check, so the row ends here.
        if (!row.suggested) {
            EXPECT_EQ(outcome.kind, Evaluation::Kind::Allow) << outcome.approval.dump();
            continue;
        }
        ASSERT_EQ(outcome.kind, Evaluation::Kind::Ask);
        EXPECT_EQ(outcome.approval["suggestedRule"], *row.suggested);
        // The rule it offers lets that line run.
        EXPECT_EQ(decide(context, row.command, {allow(*row.suggested)}).kind, Evaluation::Kind::Allow);
    }
}

}  // namespace
