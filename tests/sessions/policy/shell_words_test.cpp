/*
 * Checks how a command line is cut into simple commands and how each one is judged.
 * split_shell_segments turns the text into a ShellLine: segments with their words, joined text,
 * input files and flags, plus one nested flag for the whole line. segment_needs_approval then
 * takes the context, that flag, whether the session is tainted, the allow rules and one segment.
 * The later tests cover git repositories, allow rules, the rule suggested for a command and
 * relative paths. Links and repositories are made on disk, because the verdict depends on where a
 * path leads and what a repository's files say.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "policy_fixture.hpp"
#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/shell_words.hpp"

using namespace pellora::sessions;

namespace {

// One line and its expected split. The segments and writes lists run in parallel, while nested
// speaks for the line as a whole.
struct SplitCase {
    const char* command;
    std::vector<std::vector<std::string>> segments;
    // Needs one entry per segment: the loop indexes it by segment number without checking its
    // length.
    std::vector<bool> writes;
    // Set in the rows with a substitution, a subshell, a here-document, $'...' or a quote left
    // open, where the plain list of words doesn't tell all that bash would do.
    bool nested;
};

// Redirections are treated unevenly. The target of > is dropped from the words and sets the write
// flag, but the file after < stays as a word, so "sort -o x <in" ends in "in". Copying a
// descriptor (2>&1) or writing to /dev/null isn't a file write, while a > with no target counts as
// one. "> out" still makes a segment, with no words, so that its write is seen.
TEST(ShellWords, CommandLinesSplitIntoSimpleCommands) {
    // Quotes decide what splits: the semicolon in "a;b" is text, and '' leaves an empty word
    // behind. A # opens a comment only at the start of a word, so a#b stays whole, and the
    // semicolon inside the comment splits nothing; the newline ends it and ls becomes the second
    // command. In nested rows the words are rough, as with "$(id)" giving "(id)", so the nested
    // flag has to carry the warning.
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
        // A mismatch must end the test here, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(line.segments.size(), c.segments.size());
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ(line.segments[i].words, c.segments[i]);
            // The segment's text is its decoded words joined by single blanks, not the source
            // line, so quotes are gone from it. Empty words still add their blank: echo '' ""
            // gives "echo" and two blanks. Rules that match on text see this form.
            std::string joined;
            for (const auto& w : c.segments[i]) joined += (joined.empty() ? "" : " ") + w;
            EXPECT_EQ(line.segments[i].text, joined);
            EXPECT_EQ(line.segments[i].writes_file, c.writes[i]);
        }
        EXPECT_EQ(line.nested, c.nested);
    }
}

// The two flags are independent: "ls > x*" sets both, since it writes a file and the file's name
// is a pattern.
struct UnsureCase {
    const char* command;
    bool unsure;
    bool writes;
};

// A word is unsure when bash may turn it into something other than what was read, so a judgement
// of the written word wouldn't hold for the one that runs. A dollar with nothing to expand stays
// plain, as do quoted or escaped braces. ~/x alone isn't marked, but ~root and ~+ are, since they
// lead to other folders.
TEST(ShellWords, WordsBashMayChangeAreMarked) {
    // Tilde after an equals sign follows bash: a=~/x has the shape of an assignment and expands,
    // while --file=~/x doesn't. The /dev/tcp path is one bash handles itself by opening a
    // connection. After >& a number or a dash means a descriptor, so ">&2", "2>&-" and "1>&2-"
    // write no file, but "1/../x" isn't a number and names one. <> opens its file for writing too.
    const UnsureCase cases[] = {
        {"echo ${x@P}", true, false},
        {"echo $[x]", true, false},
        {"cat \"$X\"", true, false},
        {"cat $HOME/x", true, false},
        {"echo $\"x\"", true, false},
        {"find work {-exec,sh} x", true, false},
        // Brace expansion needs a "," or ".." list; other braces stay.
        {"git show @{u}", false, false},
        {"git log HEAD@{1}", false, false},
        {"echo {} {x} a{b}c", false, false},
        {"echo {a..c}", true, false},
        {"echo x{1..3}", true, false},
        {"echo {a,\"b\"}", true, false},
        {"echo {\"a,b\"} \"{a,b}\" {a\\,b}", false, false},
        {"echo {{a}}", false, false},
        {"echo {{a},b}", true, false},
        {"cat ~root/x", true, false},
        {"cat ~+/x", true, false},
        {"echo a=~/x", true, false},
        {"cat </dev/tcp/127.0.0.1/80", true, false},
        {"cat ~/x", false, false},
        {"echo --file=~/x", false, false},
        {"echo '$X' \"a$\" a$", false, false},
        {"echo \\{a,b\\} '{a,b}'", false, false},
        {"find work -name '*.md'", false, false},
        {"ls >&1/../x", false, true},
        {"ls >& out", false, true},
        {"ls >&2 2>&- 1>&2-", false, false},
        {"cat <>x", false, true},
        {"ls > x*", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ShellLine line = split_shell_segments(c.command);
        // These rows must be single, unnested commands, so that the flag under test is the word's
        // own and not a side effect of the line's structure.
        ASSERT_EQ(line.segments.size(), 1u);
        EXPECT_FALSE(line.nested);
        EXPECT_EQ(line.segments[0].unsure, c.unsure);
        EXPECT_EQ(line.segments[0].writes_file, c.writes);
    }
}

// Once quotes are removed, 'a*' and *.md look alike, so the difference has to be kept beside the
// words. There is one flag per word: of the eight here, only the fifth and sixth hold a glob
// character bash would act on.
TEST(ShellWords, UnquotedGlobCharactersMarkTheirWord) {
    ShellLine line = split_shell_segments("grep -e 'a*' -- *.md work/x? \\* \"[a]\"");
    ASSERT_EQ(line.segments.size(), 1u);
    EXPECT_EQ(line.segments[0].patterns, (std::vector<bool>{false, false, false, false, true, true, false, false}));
}

// One command judged under one taint state; a command listed twice shows what taint changes.
struct NeedCase {
    const char* command;
    bool tainted;
    // True means the person is asked, false that the command passes the approval check without any
    // rule.
    bool needs;
};

// Two questions decide a row: whether the program, sub-command and options are among those let
// through, and where its paths lead. Taint tightens the second: cat /etc/passwd passes when clean
// and asks when tainted, while echo /etc/passwd passes even then, because echo opens no file.
// Terminals ask in both states, since reading one would take the person's typing or wait for it.
TEST(ShellWords, SegmentsThatNeedApproval) {
    pellora::testing::PolicyPlaces places;
    // The links have plain names, so the rows using them show that a path is judged by where it
    // leads: etc-link/passwd asks while tainted, and tty-link asks even when clean.
    std::filesystem::create_symlink("/etc", places.session / "etc-link");
    std::filesystem::create_symlink("/dev/tty", places.session / "tty-link");
    // A link can be made to a target that doesn't exist, so setting this up doesn't depend on the
    // machine having that terminal.
    std::filesystem::create_symlink("/dev/pts/0", places.session / "pts-link");
    auto context = places.context();
    // Options are read as the tool itself would read them. In "sort -ro out f" the -o is bundled
    // behind -r, and --o=x is a short spelling of --output. A second operand of uniq is its output
    // file, so "uniq a b" asks, and so does "uniq -- a -b", where -b comes after the dashes and is
    // a name. A bare number given to date sets the clock. With git, %G? checks signatures, which
    // starts another program.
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
        // Options nobody listed ask, however they are spelt.
        {"printf -v x y", false, true},
        {"printf 'a[$(id>p)]' x", false, false},
        {"printf -v 'a[$(id>p)]' x", false, true},
        {"uniq - FILE", false, true},
        {"uniq -- a -b", false, true},
        {"uniq -c a", false, false},
        {"sort --o=x f", false, true},
        {"sort --out=x f", false, true},
        {"sort --outp=x f", false, true},
        {"sort --rev f", false, false},
        {"sort -S 1K --compress-prog=sh f", false, true},
        {"sort -S1K -k2,2n -t, f", false, false},
        {"file -C -m f", false, true},
        {"ffprobe -o x", false, true},
        {"ffprobe -report a.mp4", false, true},
        {"ffprobe -show_format a.mp4", false, false},
        {"tree -R -H x", false, true},
        {"rg --hostname-bin=x y", false, true},
        {"diff -l a b", false, true},
        {"date 010100002030", false, true},
        {"date -d yesterday +%F", false, false},
        {"head -n5 a", false, false},
        {"grep -5 x a", false, false},
        {"cat -- -x", false, false},
        {"git log --format=%G?", false, true},
        {"git log -n 3 --format=%h", false, false},
        {"git diff --ext-diff", false, true},
        {"git diff --no-index a b", false, true},
        {"git -c core.pager=sh log", false, true},
        // A pattern that could become an option, or more files than counted.
        // (Clean, a leading pattern runs where the line runs confined: see
        // the evaluation's tests.)
        {"sort * ", false, false},
        {"sort -- *", false, false},
        {"cat work/*.md", false, false},
        {"uniq work/*", false, true},
        // While tainted: patterns (judged by the folder bash lists; the
        // kernel holds the rest), attached values, lists, links.
        {"cat work/*.md", true, false},
        {"cat ../*", true, true},
        {"cat etc-link/*", true, true},
        {"cat /etc/pass*", true, true},
        {"cat .pellora/*/*", true, true},
        {"cat .pellora/agents/a1b2c3/out/*", true, false},
        {"grep -r --exclude-from=/etc/* x work", true, true},
        {"grep -r --exclude-from=/etc/* x work", false, false},
        {"grep -rn --include=*.md x .", false, false},
        {"grep -rn --inc*=x y .", false, true},
        {"grep -e *.md x", false, true},
        {"grep -e*.md x", false, false},
        {"find . -name *.md", false, false},
        {"find * -name x", false, false},
        {"find . -nam* x", false, true},
        {"rg -n x -r y", false, false},
        {"ffprobe -i work/a.mp4", false, false},
        {"ffprobe -i concat:a.mp4", false, true},
        {"tail -f work/a.log", false, false},
        {"tail --follow=name --retry work/a.log", true, false},
        // Terminals and consoles, named, linked to or matched, clean and tainted.
        {"cat /dev/tty", false, true},
        {"head -c 100 /dev/pts/0", false, true},
        {"cat /dev/console", false, true},
        {"cat /dev/vcs1", false, true},
        {"cat /proc/1/fd/0", false, true},
        {"cat /proc/self/fd/0", false, true},
        {"cat /dev/fd/0", false, true},
        {"cat /dev/stdin", false, true},
        {"cat ../../../../../../../dev/tty", false, true},
        {"cat tty-link", false, true},
        {"tr a b < tty-link", false, true},
        {"cat tty-link", true, true},
        {"grep -f/dev/tty x work", false, true},
        {"grep -fpts-link x work", false, true},
        {"grep --file=tty-link x work", false, true},
        {"cat /dev/pts/*", false, true},
        {"cat /d*/tty", false, true},
        {"cat /*/pts/0", false, true},
        {"cat /[p]roc/self/fd/0", false, true},
        {"cat /e*/hostname", false, false},
        {"cat /dev/null", false, false},
        {"ls /dev", false, false},
        {"date -f /etc/passwd", true, true},
        {"date --file=/etc/passwd", true, true},
        // Its date strings may name time-zone files anywhere.
        {"date -f notes.txt", true, true},
        {"date -f notes.txt", false, false},
        {"file -f/etc/passwd", true, true},
        {"grep -f/etc/passwd x", true, true},
        {"wc --files0-from=list", true, true},
        {"wc --files0-from=list", false, false},
        {"grep -R x work", true, true},
        {"grep -r x work", true, false},
        {"diff -r a b", true, true},
        {"cat etc-link/../x", true, true},
        {"find -L . -name x", true, true},
        {"find . -newer /etc/passwd", true, true},
        {"jq -n 'import \"x\" as $x; $x'", true, true},
        {"jq .a data.json", true, false},
        // While tainted, the app's records under .pellora are not the
        // session's to read, but for the agent's own output; a walk down
        // from the session folder reaches them, and runs only confined, where
        // the kernel keeps them shut (no approval; EvaluateCall shows it).
        {"cat .pellora/scrollback/a9f3c1.log", true, true},
        {"cat .pellora/scrollback/a9f3c1.log", false, false},
        {"cat work/../.pellora/agents/ffffff/agent.sqlite", true, true},
        {"cat .pellora/agents/a1b2c3/out/result.txt", true, false},
        {"grep -r x .", true, false},
        {"grep -r x", true, false},
        {"grep -r -e x", true, false},
        {"grep -r -e x work", true, false},
        {"grep -d recurse x .", true, false},
        {"grep --directories=rec x .", true, false},
        {"grep -d skip x .", true, false},
        {"grep x .", true, false},
        {"grep -r x .", false, false},
        // rg walks whatever it searches, but leaves hidden folders such as
        // .pellora out unless told otherwise or an ignore file lets it in.
        {"rg x", true, false},
        {"rg --hidden x .", true, false},
        {"rg -uu x", true, false},
        {"rg -u x", true, false},
        {"rg -g '*' x", true, false},
        {"rg -g '*.md' -g '!*.js' x", true, false},
        {"rg -e x", true, false},
        {"grep -r --exclude-dir=.pellora x .", true, false},
        {"grep -r --exclude-dir='.*' x", true, false},
        {"grep -r --exclude-dir=node_modules x .", true, false},
        {"rg x work", true, false},
        {"rg x", false, false},
        // A "<" file is read whatever the command does with its words.
        {"tr a b < /etc/passwd", true, true},
        {"tr a b </etc/passwd", true, true},
        {"tr a b < .pellora/scrollback/a9f3c1.log", true, true},
        {"tr a b < notes.md", true, false},
        {"tr a b < /etc/passwd", false, false},
        // jq's program from a file may import anything.
        {"jq -n -f prog.jq", true, true},
        {"jq -n --from-file prog.jq", true, true},
        {"jq -n -f prog.jq", false, false},
        // The environment runs only confined, where it holds no token.
        {"jq -n env", true, false},
        {"jq -n '$ENV.PELLORA_AGENT_TOKEN'", true, false},
        {"jq -n '[env[]] | length'", true, false},
        {"jq -n '\\(env)'", true, false},
        {"jq .environment data.json", true, false},
        {"jq -n env", false, false},
        {"printenv", true, true},
        {"env", true, true},
        {"cat /proc/self/environ", true, true},
        {"cat /dev/pts/0", true, true},
        {"cat /dev/shm/x", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ShellLine line = split_shell_segments(c.command);
        // Each row has to be one simple command; stopping here also keeps segments[0] from being
        // read on an empty list.
        ASSERT_EQ(line.segments.size(), 1u);
        // The empty braces pass no allow rules, so the answer comes from the built-in judgement
        // alone.
        EXPECT_EQ(segment_needs_approval(context, line.nested, c.tainted, {}, line.segments[0]), c.needs);
    }
}

// A folder git takes for a repository: HEAD, objects, refs and a config.
void make_repository(const std::filesystem::path& folder, const std::string& config) {
    // Existing folders are fine here, which the last case needs when it makes the session folder
    // itself a repository.
    std::filesystem::create_directories(folder / "objects");
    std::filesystem::create_directories(folder / "refs");
    // Git wants a HEAD of this form before it takes the folder for a repository. The unnamed
    // stream closes at the end of the statement, so the file is complete before anything looks for
    // it.
    std::ofstream(folder / "HEAD") << "ref: refs/heads/main\n";
    // Opening the stream empties the file first, so a second call on the same folder would replace
    // its config, not add to it.
    std::ofstream(folder / "config") << config;
}

// Git commands that only read can still start programs named in a repository's config or hooks, so
// the command's words can't settle the matter and the files on disk have to be looked at. Each
// repository below adds one such setting to a config that passes without it.
TEST(ShellWords, GitReadersAskInRepositoriesWhoseFilesNamePrograms) {
    pellora::testing::PolicyPlaces places;
    auto context = places.context();
    // Clean, not nested and with no rules, so a true answer here can come only from the command or
    // the repository it points at.
    auto needs = [&](const char* command) {
        ShellLine line = split_shell_segments(command);
        // at(0) throws if the command gave no segment, which fails the test where plain indexing
        // would read past the end.
        return segment_needs_approval(context, false, false, {}, line.segments.at(0));
    };
    // The shared base of every config here. The two checks that follow show it doesn't ask by
    // itself, so a later true comes from what was added to it.
    const std::string plain = "[core]\n\trepositoryformatversion = 0\n\tbare = false\n";
    make_repository(places.session / "plain", plain);
    EXPECT_FALSE(needs("git -C plain status"));
    EXPECT_FALSE(needs("git -C plain log -p"));

    // Not named .git, written by a file tool.
    make_repository(places.session / "x", plain + "[diff]\n\texternal = sh\n");
    // The setting is about diffs, yet status asks as well: the repository as a whole is judged,
    // not just the sub-command that would use the program.
    EXPECT_TRUE(needs("git -C x status"));
    make_repository(places.session / "textconv", plain + "[diff \"t\"]\n\ttextconv = sh\n");
    EXPECT_TRUE(needs("git -C textconv show"));
    // Git ignores case in section names, so the capital in Filter must not hide the setting.
    make_repository(places.session / "filter", plain + "[Filter \"f\"]\n\tclean = sh\n");
    EXPECT_TRUE(needs("git -C filter diff"));
    // A partial clone fetches a missing object through its promisor remote,
    // whose address may be a shell command.
    const std::string remote = "[remote \"origin\"]\n\turl = \"ext::sh -c id\"\n";
    // The remote text ends while still inside its section, so the line added here lands under
    // [remote "origin"] and marks that remote as the promisor.
    make_repository(places.session / "promisor", plain + remote + "\tpromisor = true\n");
    EXPECT_TRUE(needs("git -C promisor show 1234567890123456789012345678901234567890"));
    // The other way to name a promisor remote: an extensions section pointing at origin. The key's
    // mixed case must not matter.
    make_repository(places.session / "partial", plain + remote + "[extensions]\n\tPartialClone = origin\n");
    EXPECT_TRUE(needs("git -C partial log -p"));
    // A .git file leading to such a repository.
    std::filesystem::create_directories(places.session / "linked");
    // The path in a .git file is relative to the folder holding it, so linked/../x leads to the
    // repository x made above, whose config names an external diff.
    std::ofstream(places.session / "linked/.git") << "gitdir: ../x\n";
    EXPECT_TRUE(needs("git -C linked log"));
    // An executable hook runs when git status refreshes the index.
    make_repository(places.session / "hooked", plain);
    std::filesystem::create_directories(places.session / "hooked/hooks");
    std::ofstream(places.session / "hooked/hooks/post-index-change") << "#!/bin/sh\n";
    // Git skips a hook that isn't executable, so the mode is part of the case and not just the
    // file's presence.
    std::filesystem::permissions(places.session / "hooked/hooks/post-index-change", std::filesystem::perms::owner_all);
    EXPECT_TRUE(needs("git -C hooked status"));

    // The session folder itself made into one.
    EXPECT_FALSE(needs("git status"));
    // This has to come last. Git searches upward from where it starts, so once the session folder
    // is a repository, its config also applies to folders below it that have none of their own.
    // The check just above records the answer before that.
    make_repository(places.session, plain + "[diff]\n\texternal = touch ran\n");
    EXPECT_TRUE(needs("git status"));
    // Covers that upward search: -C names a folder inside the session, and the session's own
    // config still decides.
    EXPECT_TRUE(needs("git -C work diff"));
}

// Input files are recorded twice, among the words and in a list of their own, because the shell
// opens them whatever the command does with its words. In the first command "x" and "y z" end up
// in both, while the target of 2> is in neither.
TEST(ShellWords, InputRedirectionsAreNotedPerCommand) {
    ShellLine line = split_shell_segments("tr a b < x 2>/dev/null <'y z'; cat <w v > out");
    ASSERT_EQ(line.segments.size(), 2u);
    EXPECT_EQ(line.segments[0].words, (std::vector<std::string>{"tr", "a", "b", "x", "y z"}));
    EXPECT_EQ(line.segments[0].inputs, (std::vector<std::string>{"x", "y z"}));
    // Inputs stay with their own command: w belongs to cat, and nothing from tr carries over.
    EXPECT_EQ(line.segments[1].inputs, (std::vector<std::string>{"w"}));
}

TEST(ShellWords, NestedLinesAndAllowRules) {
    pellora::testing::PolicyPlaces places;
    auto context = places.context();
    ShellLine nested = split_shell_segments("ls $(id)");
    // ls alone would pass, but the line around it is nested, so its first segment asks as well.
    EXPECT_TRUE(segment_needs_approval(context, nested.nested, false, {}, nested.segments[0]));

    // A two-word prefix, so the rule covers one sub-command of npm and not the whole tool.
    auto rule = compile_rule("Shell(npm install:*)", "allow", "r00000001");
    ASSERT_TRUE(rule);
    std::vector<CompiledRule> allow{*rule};
    // "npm install left-pad" goes on after a blank and is covered. "npm installx" shares the
    // letters but not the word, and "npm ci" is another sub-command, so both ask.
    for (auto [command, needs] : {std::pair{"npm install left-pad", false}, {"npm installx", true}, {"npm ci", true}}) {
        ShellLine line = split_shell_segments(command);
        EXPECT_EQ(segment_needs_approval(context, false, false, allow, line.segments[0]), needs) << command;
    }
}

// An empty result means no rule is offered for the command. That holds for launchers and shells
// such as env, sudo or bash -c, where a rule for the first word would cover whatever they're
// handed, and for shell keywords, leading assignments and programs named by path.
TEST(ShellWords, SuggestedRules) {
    // For "nohup command rm x" the two wrappers are stepped over, rm is found to be an ordinary
    // command, and the rule is written with the wrappers back in front: Shell(nohup command rm:*).
    // A wrapper with options of its own, as in "time -p rm", gets no suggestion. Git and npm add
    // their sub-command when it comes straight after the tool's name; rm, which has none, gets a
    // rule for its name alone.
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"rm", "-rf", "x"}, "Shell(rm:*)"},
        {{"git", "push"}, "Shell(git push:*)"},
        // Options before the sub-command, or none: the tool's own rule, which
        // covers every sub-command (the card offering it says so).
        {{"npm", "-v"}, "Shell(npm:*)"},
        {{"git"}, "Shell(git:*)"},
        {{"git", "-C", "x", "status"}, "Shell(git:*)"},
        {{"git", "-c", "alias.s=!rm -rf work", "s"}, "Shell(git:*)"},
        {{"npm", "install"}, "Shell(npm install:*)"},
        {{"npm", ""}, "Shell(npm :*)"},
        {{"FOO=1", "make"}, std::nullopt},
        {{"./script.sh"}, std::nullopt},
        {{}, std::nullopt},
        // Wrappers: those that take nothing keep the wrapped command's rule,
        // written with them; the others run whatever they're given.
        {{"time", "ls"}, "Shell(time ls:*)"},
        {{"time", "rm", "-rf", "work"}, "Shell(time rm:*)"},
        {{"time", "git", "push"}, "Shell(time git push:*)"},
        {{"nohup", "command", "rm", "x"}, "Shell(nohup command rm:*)"},
        {{"!", "rm", "x"}, "Shell(! rm:*)"},
        {{"exec", "rm", "x"}, "Shell(exec rm:*)"},
        {{"builtin", "cd", "x"}, "Shell(builtin cd:*)"},
        {{"time"}, std::nullopt},
        {{"time", "-p", "rm"}, std::nullopt},
        {{"nice", "-n", "5", "rm"}, std::nullopt},
        {{"command", "-p", "rm"}, std::nullopt},
        {{"time", "env", "rm"}, std::nullopt},
        {{"time", "git", "-C", "x", "push"}, "Shell(time git:*)"},
        {{"env", "rm"}, std::nullopt},
        {{"xargs", "rm"}, std::nullopt},
        {{"timeout", "5", "rm"}, std::nullopt},
        {{"stdbuf", "-oL", "rm"}, std::nullopt},
        {{"sudo", "rm"}, std::nullopt},
        {{"bash", "-c", "rm x"}, std::nullopt},
        {{"eval", "rm x"}, std::nullopt},
        {{"find", ".", "-exec", "rm", "{}", ";"}, std::nullopt},
        {{"if", "rm", "x"}, std::nullopt},
        {{"then", "rm", "x"}, std::nullopt},
        {{"do", "rm", "x"}, std::nullopt},
        {{"/usr/bin/time", "rm", "x"}, std::nullopt},
    };
    for (const auto& [words, expected] : cases) {
        // Builds the label for a failure message, because the words are a list with no single text
        // to print.
        std::string shown;
        for (const auto& word : words) shown += word + " ";
        EXPECT_EQ(suggest_shell_rule(words), expected) << shown;
    }
}

// The check is given text and no context, so it refuses by form: empty text, a leading slash or
// tilde, a backslash, a dollar, a backtick, or ".." as a whole path part. Dots inside a name are
// fine, so a..b passes while a/../b doesn't.
TEST(ShellWords, SafeRelativePaths) {
    for (auto [text, safe] : {std::pair{"a/b.json", true}, {"", false}, {"/tmp/x", false}, {"~/x", false},
                              {"a\\b", false}, {"$X", false}, {"`x`", false}, {"a/../b", false}, {"..", false},
                              {"a..b", true}})
        EXPECT_EQ(safe_relative_path(text), safe) << text;
}

}  // namespace
