// A person's rule lets through the command it names and nothing else on its
// line: the rest of the line, its shell with every redirection and
// expansion, stays in the kernel's fence, and the ruled command alone runs
// outside it, with the words it was judged for. Where a line can't be split
// so, it asks and says why.

#include <gtest/gtest.h>

#include "policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"

using namespace pellora::sessions;

namespace {

PolicyRule rule(const char* pattern) { return {"r0000000a", "allow", pattern, "person", 1}; }

std::string joined(const OutsideCommand& command) {
    std::string out;
    for (const auto& word : command.words) out += (out.empty() ? "" : " ") + word;
    return out;
}

TEST(RuledLines, ARuledCommandRunsOutsideTheFenceAndTheRestOfItsLineInside) {
    struct Row {
        const char* line;
        std::vector<PolicyRule> rules;
        std::vector<std::string> outside;  // the commands let out, in order
        std::vector<std::string> programs;  // what the fenced part may run
        bool clock = false;
    };
    const Row rows[] = {
        {"mkdir -p w/refs && git -C w log -p -1", {rule("Shell(mkdir:*)")}, {"mkdir -p w/refs"}, {"git"}},
        {"unzip -o -q kit.zip && head -c 20 tty/notes.txt", {rule("Shell(unzip:*)")}, {"unzip -o -q kit.zip"}, {"head"}},
        // After the words bash reads itself; with a wrapper that is a program.
        {"time make -s && ls", {rule("Shell(time make:*)")}, {"make -s"}, {"ls"}},
        {"nice make | cat", {rule("Shell(nice make:*)")}, {"nice make"}, {"cat"}},
        // Builtins a rule covers run in the fenced shell; what they change
        // reaches the command let out.
        {"export NODE_ENV=production && npm run build && ls dist",
         {rule("Shell(export:*)"), rule("Shell(npm run:*)")}, {"npm run build"}, {"ls"}},
        {"cd work && make && git status", {rule("Shell(cd:*)"), rule("Shell(make:*)")}, {"make"}, {"git"}},
        // Every command a rule's: each alone outside, the shell still inside.
        {"mkdir -p out && cp *.md out/", {rule("Shell(mkdir:*)"), rule("Shell(cp:*)")}, {"mkdir -p out", "cp *.md out/"}, {}},
        // Beside one, the in-session command runs outside as well.
        {"make && pellora session --json | jq .views", {rule("Shell(make:*)")}, {"make", "pellora session --json"}, {"jq"}},
        // What the allowlist lets through only fenced stays fenced; a command
        // that follows its input until stopped keeps the line's clock.
        {"make; cat work/*.md; grep -R hello .; echo $HOME", {rule("Shell(make:*)")}, {"make"}, {"cat", "grep", "echo"}},
        {"make; tail -f work/a.md", {rule("Shell(make:*)")}, {"make"}, {"tail"}, true},
    };
    pellora::testing::PolicyPlaces places;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        Evaluation outcome = pellora::testing::decide_command(places.context(), pellora::testing::policy_state(false, row.rules),
                                                              row.line);
        ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << pellora::testing::detail_of(outcome);
        EXPECT_TRUE(outcome.confine);
        std::vector<std::string> outside;
        for (const auto& command : outcome.outside) {
            outside.push_back(joined(command));
            // Where bash starts it in the line's own text.
            EXPECT_EQ(std::string_view(row.line).substr(command.at, command.words.front().size()), command.words.front());
        }
        EXPECT_EQ(outside, row.outside);
        EXPECT_EQ(outcome.programs, row.programs);
        EXPECT_EQ(outcome.clock, row.clock);
    }
}

// Where the rest of the line can't run fenced beside what a rule lets out,
// the line asks and its card says why; with nothing else on it, it runs.
TEST(RuledLines, ALineThatCantBeSplitAsksAndSaysWhy) {
    const std::string bound =
        "ulimit is part of bash itself, and bash stays inside the kernel’s fence on this line, as cat runs there: what "
        "your rule lets ulimit do can’t reach past the fence.";
    const std::string no_landlock =
        "This system’s kernel can’t confine commands (it has no Landlock), so even the allowlist’s commands ask.";
    struct Row {
        const char* line;
        std::vector<PolicyRule> rules;
        bool confinable;
        std::optional<std::string> asks;  // none: runs as it is
        nlohmann::json offered = nullptr;
    };
    const Row rows[] = {
        {"ulimit -n 4096 && cat a.md", {rule("Shell(ulimit:*)")}, true, bound, "Shell(cat:*)"},
        {"ulimit -n 4096 && make", {rule("Shell(ulimit:*)"), rule("Shell(make:*)")}, true, std::nullopt},
        {"ulimit -n 4096 && cat a.md", {rule("Shell(ulimit:*)"), rule("Shell(cat:*)")}, true, std::nullopt},
        {"mkdir -p out && cat a.md", {rule("Shell(mkdir:*)")}, false, no_landlock, "Shell(cat:*)"},
        {"mkdir -p out && cat a.md", {rule("Shell(mkdir:*)"), rule("Shell(cat:*)")}, false, std::nullopt},
    };
    pellora::testing::PolicyPlaces places;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        auto context = places.context();
        context.commands_confinable = row.confinable;
        Evaluation outcome =
            pellora::testing::decide_command(context, pellora::testing::policy_state(false, row.rules), row.line);
        if (!row.asks) {
            ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << pellora::testing::detail_of(outcome);
            EXPECT_FALSE(outcome.confine);
            continue;
        }
        EXPECT_EQ(pellora::testing::detail_of(outcome), *row.asks);
        EXPECT_EQ(outcome.approval["suggestedRule"], row.offered);
    }
}

}  // namespace
