/*
 * Pins how a written policy rule is compiled and matched, and how app-data paths are classed. A
 * pattern such as Shell(git log:*) goes through compile_rule, which yields a ShellMatcher or a
 * FileMatcher; the first is then asked about command text, the second about an access kind and a
 * resolved session path. Glob matching is also tested on its own, with inputs that ruin plain
 * backtracking. Tests that need real folders construct their own PolicyPlaces.
 */
#include <gtest/gtest.h>

#include "policy_fixture.hpp"
#include "sessions/session_paths.hpp"
#include "sessions/policy/rule_patterns.hpp"

using namespace pellora::sessions;

namespace {

// When compiles is false the loop moves on before reading text and prefix.
struct RuleCase {
    const char* pattern;
    bool compiles;
    const char* text;  // shell text or glob
    // True where the pattern ended in ":*"; checked for shell rules alone, so a file row's value
    // has no effect.
    bool prefix;
};

// Outer blanks go, inner runs shrink to one and ":*" comes off the end, so "  Bash( git   log :*)
// " gives "git log" with prefix set. An empty command is refused, as it would name no program. A
// lone ":" isn't the suffix and stays as literal text.
TEST(RulePatterns, PatternsCompileOrAreSkipped) {
    const RuleCase cases[] = {
        {"Shell(curl:*)", true, "curl", true},
        {"  Bash( git   log :*) ", true, "git log", true},
        {"Shell(git status)", true, "git status", false},
        {"Shell(:*)", false, "", false},
        {"Shell( :* )", false, "", false},
        {"Shell()", false, "", false},
        {"bash(ls)", false, "", false},
        {"(ls)", false, "", false},
        {"Shell(ls", false, "", false},
        {"Shell ls)", false, "", false},
        {"Read(*.md)", true, "*.md", false},
        {"Write( work/** )", true, "work/**", false},
        {"Fetch(x)", false, "", false},
        {"Shell(:)", true, ":", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto rule = compile_rule(c.pattern, "allow", "r1");
        ASSERT_EQ(rule.has_value(), c.compiles);
        if (!rule) continue;
        // The pattern is kept as written, blanks included, while the matcher holds the tidied
        // text.
        EXPECT_EQ(rule->pattern, c.pattern);
        if (auto* shell = std::get_if<ShellMatcher>(&rule->matcher)) {
            EXPECT_EQ(shell->text, c.text);
            EXPECT_EQ(shell->prefix, c.prefix);
        } else {
            EXPECT_EQ(std::get<FileMatcher>(rule->matcher).glob, c.text);
        }
    }
    // An unknown effect gives no rule, however well formed the pattern.
    EXPECT_FALSE(compile_rule("Shell(ls)", "permit", "r1"));
}

// A prefix rule takes its own words alone or followed by a blank: curl covers "curl -s x" but not
// "curly", or a rule for one program would reach another. Without ":*" the whole text must be
// equal.
TEST(RulePatterns, ShellRulesMatchWholeWords) {
    auto curl = std::get<ShellMatcher>(compile_rule("Shell(curl:*)", "ask", "d4")->matcher);
    auto status = std::get<ShellMatcher>(compile_rule("Shell(git status)", "allow", "r1")->matcher);
    for (auto [segment, matches] : {std::pair{"curl -s x", true}, {"curl", true}, {"curly", false}, {"curlx -s", false}})
        EXPECT_EQ(shell_rule_matches(curl, segment), matches) << segment;
    EXPECT_TRUE(shell_rule_matches(status, "git status"));
    EXPECT_FALSE(shell_rule_matches(status, "git status -s"));
}

TEST(RulePatterns, FileRulesByAccessAndPath) {
    pellora::testing::PolicyPlaces places;
    auto notes = resolve_session_path(places.session, "notes.md");
    auto nested = resolve_session_path(places.session, "docs/notes.md");
    auto read_md = std::get<FileMatcher>(compile_rule("Read(*.md)", "allow", "r1")->matcher);
    EXPECT_TRUE(file_rule_matches(read_md, FileAccess::Read, notes));
    // A single star stops at a slash, so *.md doesn't reach into docs.
    EXPECT_FALSE(file_rule_matches(read_md, FileAccess::Read, nested));
    EXPECT_FALSE(file_rule_matches(read_md, FileAccess::Write, notes));

    auto edit = std::get<FileMatcher>(compile_rule("Edit(**)", "allow", "r1")->matcher);
    auto write = std::get<FileMatcher>(compile_rule("Write(**)", "allow", "r1")->matcher);
    // Edit is the wider rule: it covers writing and editing, while a Write rule leaves editing
    // out.
    EXPECT_TRUE(file_rule_matches(edit, FileAccess::Write, notes));
    EXPECT_TRUE(file_rule_matches(edit, FileAccess::Edit, notes));
    EXPECT_FALSE(file_rule_matches(write, FileAccess::Edit, notes));
    EXPECT_FALSE(file_rule_matches(edit, FileAccess::Read, notes));

    // The absolute path is tried too.
    auto absolute = std::get<FileMatcher>(compile_rule("Read(/**/notes.md)", "allow", "r1")->matcher);
    EXPECT_TRUE(file_rule_matches(absolute, FileAccess::Read, notes));
}

TEST(RulePatterns, GlobMatch) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {".pellora/**", ".pellora", true},
        {".pellora/**", ".pellora/a", true},
        {".pellora/**", ".pellora/agents/x/policy.json", true},
        {".pellora/**", "pellora/a", false},
        {"work/*.md", "work/a.md", true},
        {"work/*.md", "work/sub/a.md", false},
        {"work/*.md", "/work/a.md", false},
        {"/tmp/**", "/tmp/a/b", true},
        {"/tmp/**", "tmp/a", false},
        {"**", "", true},
        {"**/x", "x", true},
        {"a/**/b/**/c", "a/1/b/2/3/c", true},
        {"a/**/b/**/c", "a/1/b/2/3/d", false},
        {"a//b/", "a/b", true},
        {"?.md", "a.md", true},
        {"?.md", "ab.md", false},
        {"?.md", "é.md", false},
        {"??.md", "é.md", true},
        {"*", "", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"A.md", "a.md", false},
        {"*.*", "noext", false},
    };
    for (const auto& [pattern, path, matches] : cases) EXPECT_EQ(glob_match(pattern, path), matches) << pattern << " " << path;
}

// Trying every way to share 400 folders among 400 double stars would not end in practice. No time
// limit is set here, so a slow matcher shows as a hang.
TEST(RulePatterns, ManyDoubleStarsStayQuick) {
    std::string pattern, path;
    for (int i = 0; i < 400; ++i) pattern += "**/";
    pattern += "z";
    for (int i = 0; i < 400; ++i) path += "a/";
    path += "y";
    EXPECT_FALSE(glob_match(pattern, path));
    // The same trap inside one path part: there is no b to find, so the matcher must give up
    // quickly.
    std::string stars(2000, '*');
    EXPECT_FALSE(glob_match(stars + "b", std::string(2000, 'a')));
}

TEST(RulePatterns, PathClasses) {
    pellora::testing::PolicyPlaces places;
    auto context = places.context();
    std::filesystem::create_symlink(places.data, places.temp.path() / "data-link");
    std::string data = places.data.string();
    std::string linked = (places.temp.path() / "data-link").string();
    // Names compare by whole path parts: p1sharedx isn't p1, and agents isn't agent. Backslashes
    // count as separators, or the last row would fall outside the data folder.
    const std::pair<std::string, int> cases[] = {
        {data + "/projects/p1/shared/brief.md", 1},
        {data + "/projects/p1/shared", 1},
        {data + "/projects/p1/config.json", 3},
        {data + "/projects/p1", 3},
        {data + "/projects/p2/x", 2},
        {data + "/projects", 2},
        {data + "/agent/skills/tone/SKILL.md", 3},
        {data + "/agents", 0},
        {data + "/projects/p1sharedx", 2},
        {"/etc/passwd", 0},
        {data + "\\projects\\p2\\x", 2},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(path_class(context, path), expected) << path;

    // From here the one context is changed step by step, so the order of these checks matters.
    context.app_data_dir = places.temp.path() / "data-link";
    EXPECT_EQ(path_class(context, data + "/projects/p2/x"), 2) << "the folder as it resolves";
    EXPECT_EQ(path_class(context, linked + "/projects/p2/x"), 2) << "the folder as written";
    context.project_id = "../p2";
    EXPECT_EQ(path_class(context, data + "/projects/p2/x"), 2) << "no project folder for an invalid id";
    // With no data folder set there is nothing to class against, so even the agent folder gives 0.
    context.app_data_dir.reset();
    EXPECT_EQ(path_class(context, data + "/agent/x"), 0);
}

}  // namespace
