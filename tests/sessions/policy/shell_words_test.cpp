#include <gtest/gtest.h>

#include "policy_fixture.hpp"
#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/shell_words.hpp"

using namespace pellora::sessions;

namespace {

struct SplitCase {
    const char* command;
    std::vector<std::vector<std::string>> segments;
    std::vector<bool> writes;
    bool nested;
};

TEST(ShellWords, CommandLinesSplitIntoSimpleCommands) {
    const SplitCase cases[] = {
        {"a && b || c; d", {{"a"}, {"b"}, {"c"}, {"d"}}, {false, false, false, false}, false},
        {"echo \"a;b\"", {{"echo", "a;b"}}, {false}, false},
        {"echo hi > out.txt", {{"echo", "hi"}}, {true}, false},
        {"echo hi > /dev/null", {{"echo", "hi"}}, {false}, false},
        {"ls 2>&1", {{"ls"}}, {false}, false},
        {"ls >&2", {{"ls"}}, {false}, false},
        {"ls 2>>err.log", {{"ls"}}, {true}, false},
        {"ls >", {{"ls"}}, {true}, false},
        {"cat <<EOF", {{"cat", "EOF"}}, {false}, true},
        {"echo $(whoami)", {{"echo"}, {"whoami"}}, {false, false}, true},
        {"echo `id`", {{"echo"}, {"id"}}, {false, false}, true},
        {"diff <(ls a) b", {{"diff"}, {"ls", "a"}, {"b"}}, {false, false, false}, true},
        {"echo 'open", {{"echo", "open"}}, {false}, true},
        {"echo $'\\x41'", {{"echo", "$\\x41"}}, {false}, true},
        {"echo \"$(id)\"", {{"echo", "(id)"}}, {false}, true},
        {"(cd x)", {{"cd", "x"}}, {false}, true},
        {"echo '' \"\"", {{"echo", "", ""}}, {false}, false},
        {"echo a\\ b", {{"echo", "a b"}}, {false}, false},
        {"ls \\\n -la", {{"ls", "-la"}}, {false}, false},
        {"echo a#b # comment; rm x\nls", {{"echo", "a#b"}, {"ls"}}, {false, false}, false},
        {"echo \"a\\\"b\" 'c\\d'", {{"echo", "a\"b", "c\\d"}}, {false}, false},
        {"cat a | grep b |& tee", {{"cat", "a"}, {"grep", "b"}, {"tee"}}, {false, false, false}, false},
        {"; ; ", {}, {}, false},
        {"> out", {{}}, {true}, false},
        {"sort -o x <in", {{"sort", "-o", "x", "in"}}, {false}, false},
        {"echo $HOME", {{"echo", "$HOME"}}, {false}, false},
        {"ls trailing\\", {{"ls", "trailing\\"}}, {false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ShellLine line = split_shell_segments(c.command);
        ASSERT_EQ(line.segments.size(), c.segments.size());
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ(line.segments[i].words, c.segments[i]);
            std::string joined;
            for (const auto& w : c.segments[i]) joined += (joined.empty() ? "" : " ") + w;
            EXPECT_EQ(line.segments[i].text, joined);
            EXPECT_EQ(line.segments[i].writes_file, c.writes[i]);
        }
        EXPECT_EQ(line.nested, c.nested);
    }
}

struct NeedCase {
    const char* command;
    bool tainted;
    bool needs;
};

TEST(ShellWords, SegmentsThatNeedApproval) {
    pellora::testing::PolicyPlaces places;
    std::filesystem::create_symlink("/etc", places.session / "etc-link");
    auto context = places.context();
    const NeedCase cases[] = {
        {"ls -la", false, false},
        {"rm -rf x", false, true},
        {"echo hi > out.txt", false, true},
        {"echo hi > /dev/null", false, false},
        {"ls 2>&1", false, false},
        {"git -C repo --no-pager log --oneline", false, false},
        {"git log --output=x", false, true},
        {"git branch -a -v", false, false},
        {"git branch -D x", false, true},
        {"git push", false, true},
        {"git", false, true},
        {"sort -rn f", false, false},
        {"sort -ro out f", false, true},
        {"sort --output=x f", false, true},
        {"uniq a", false, false},
        {"uniq a b", false, true},
        {"tree -o x", false, true},
        {"find . -name x", false, false},
        {"find . -delete", false, true},
        {"rg --pre=x y", false, true},
        {"rg y", false, false},
        {"realpath x", false, false},
        {"pellora help", false, false},
        {"pellora session --json", false, false},
        {"pellora publish x", false, true},
        {"pellora visibility ask --questions q.json --out answers", false, false},
        {"pellora visibility ask --questions q.json --out ../x", false, true},
        {"pellora visibility ask --questions q.json --out /tmp/x", false, true},
        {"pellora visibility save --kind ai_answers --answers a.json", false, false},
        {"pellora visibility save --kind site_audit --answers a.json", false, true},
        {"pellora visibility check --url x", true, true},
        {"pellora visibility ask --questions q.json", true, false},
        {"pellora visibility propose work/p.json", false, false},
        {"pellora visibility propose ../p.json", false, true},
        {"pellora visibility snapshots list --kind site_audit --limit 3", false, false},
        {"pellora visibility snapshots list --kind other", false, true},
        {"pellora visibility context extra", false, true},
        {"pellora visibility ask --out", false, true},
        {"pellora visibility", false, false},
        // ffprobe reads addresses as well as files.
        {"ffprobe work/a.mp4", false, false},
        {"ffprobe https://example.com/a.mp4", false, true},
        // While tainted, readers may only name places inside the session.
        {"cat notes.md", true, false},
        {"cat ~/.ssh/id_ed25519", true, true},
        {"cat /etc/passwd", true, true},
        {"cat etc-link/passwd", true, true},
        {"cat $HOME/x", true, true},
        {"cat {a,b}", true, true},
        {"grep --file=/etc/shadow x", true, true},
        {"jq . https://x", true, true},
        {"git -C /etc status", true, true},
        {"echo /etc/passwd", true, false},
        {"ls", true, false},
        {"cat /etc/passwd", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ShellLine line = split_shell_segments(c.command);
        ASSERT_EQ(line.segments.size(), 1u);
        EXPECT_EQ(segment_needs_approval(context, line.nested, c.tainted, {}, line.segments[0]), c.needs);
    }
}

TEST(ShellWords, NestedLinesAndAllowRules) {
    pellora::testing::PolicyPlaces places;
    auto context = places.context();
    ShellLine nested = split_shell_segments("ls $(id)");
    EXPECT_TRUE(segment_needs_approval(context, nested.nested, false, {}, nested.segments[0]));

    auto rule = compile_rule("Shell(npm install:*)", "allow", "r00000001");
    ASSERT_TRUE(rule);
    std::vector<CompiledRule> allow{*rule};
    for (auto [command, needs] : {std::pair{"npm install left-pad", false}, {"npm installx", true}, {"npm ci", true}}) {
        ShellLine line = split_shell_segments(command);
        EXPECT_EQ(segment_needs_approval(context, false, false, allow, line.segments[0]), needs) << command;
    }
}

TEST(ShellWords, SuggestedRules) {
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"rm", "-rf", "x"}, "Shell(rm:*)"},
        {{"git", "push"}, "Shell(git push:*)"},
        {{"npm", "-v"}, "Shell(npm:*)"},
        {{"npm", "install"}, "Shell(npm install:*)"},
        {{"npm", ""}, "Shell(npm :*)"},
        {{"FOO=1", "make"}, std::nullopt},
        {{"./script.sh"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [words, expected] : cases) EXPECT_EQ(suggest_shell_rule(words), expected);
}

TEST(ShellWords, SafeRelativePaths) {
    for (auto [text, safe] : {std::pair{"a/b.json", true}, {"", false}, {"/tmp/x", false}, {"~/x", false},
                              {"a\\b", false}, {"$X", false}, {"`x`", false}, {"a/../b", false}, {"..", false},
                              {"a..b", true}})
        EXPECT_EQ(safe_relative_path(text), safe) << text;
}

}  // namespace
