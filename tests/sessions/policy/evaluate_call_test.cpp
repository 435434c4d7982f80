#include <gtest/gtest.h>

#include <fstream>

#include "policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"

using namespace pellora::sessions;
using nlohmann::json;

namespace {

struct Case {
    const char* name;
    const char* mode;
    bool tainted;
    std::vector<PolicyRule> rules;
    std::vector<Allowance> allowances;
    json request;  // the "policy.decide" members
    // {"allow": true, or "confined" when the built-in allowlist alone let a
    // command through} / {"deny": reason} / {"ask": card members}, with
    // "taint" {source, detail} or absent
    json expect;
};

json bash(const char* command) { return {{"tool", "bash"}, {"args", {{"command", command}}}}; }
json file(const char* tool, const std::string& path) { return {{"tool", tool}, {"args", {{"path", path}}}}; }
json pellora_call(json args, json extra = json::object()) {
    json out = {{"tool", "pellora"}, {"args", std::move(args)}};
    out.update(extra);
    return out;
}
// As the agent sends a pellora action: its name, and what it reads under "args".
json pellora_action(const char* action, json args, json extra = json::object()) {
    return pellora_call({{"action", action}, {"args", std::move(args)}}, std::move(extra));
}
PolicyRule person(const char* effect, const char* pattern) { return {"r0000000a", effect, pattern, "person", 1}; }

constexpr const char* not_allowlisted = "It isn’t in the allowlist.";
constexpr const char* tainted_commands =
    "This conversation read the web, so commands outside the built-in allowlist ask every time.";
constexpr const char* tainted_reads =
    "This conversation read the web, so reading files outside this session’s folder asks every time.";
constexpr const char* outside = "It’s outside this session’s folder.";
constexpr const char* expands =
    "Bash would expand part of it first (a variable, a pattern, braces or a “~”), so what runs can’t be read from its "
    "words.";
constexpr const char* skills_card =
    "It changes the person’s skills or instructions, which later sessions of the pellora agent and CLI agents follow.";
constexpr const char* own_command_mixed =
    "The in-session pellora command can’t run confined, so the commands beside it on this line would open files "
    "unconfined too.";
constexpr const char* git_settings = "It changes a git repository’s settings or hooks, which can run programs.";
constexpr const char* agent_settings =
    "This conversation read the web, so changing the hidden settings files at the top of this session’s folder, which "
    "the coding agents started here follow, asks every time.";

std::vector<Case> cases(const pellora::testing::PolicyPlaces& places) {
    const std::string tmp = places.temp.path().string() + "/scratch.txt";
    const std::string skill = places.data.string() + "/agent/skills/tone/SKILL.md";
    const std::string shared = places.data.string() + "/projects/p1/shared/brief.md";
    const std::string other_project = places.data.string() + "/projects/p2/notes.md";
    const std::string shipped = places.skills.string() + "/brief/SKILL.md";
    const json allowed = {{"allow", true}};
    const json confined = {{"allow", "confined"}};
    return {
        // Shell commands.
        {"ls in the allowlist", "allowlist", false, {}, {}, bash("ls -la"), confined},
        {"rm asks with a rule to offer", "allowlist", false, {}, {}, bash("rm -rf x"),
         {{"ask", {{"kind", "command"}, {"title", "Run rm?"}, {"detail", not_allowlisted}, {"command", "rm -rf x"},
                   {"suggestedRule", "Shell(rm:*)"}, {"offerAlways", true}, {"offerSession", false}}}}},
        {"git push suggests its sub-command", "allowlist", false, {}, {}, bash("git push"),
         {{"ask", {{"suggestedRule", "Shell(git push:*)"}, {"title", "Run git?"}}}}},
        {"curl asks by rule d4 and carries taint", "allowlist", false, {}, {}, bash("curl -s https://x"),
         {{"ask", {{"kind", "command"}, {"detail", "A rule asks before Shell(curl:*) runs."}, {"suggestedRule", nullptr},
                   {"offerAlways", false}}},
          {"taint", {{"source", "shell"}, {"detail", "curl -s https://x"}}}}},
        {"curl in skip mode runs untainted", "skip", false, {}, {}, bash("curl -s https://x"), allowed},
        {"publishing asks as publish", "allowlist", false, {}, {}, bash("pellora publish c1"),
         {{"ask", {{"kind", "publish"}, {"detail", "A rule asks before Shell(pellora publish:*) runs."}}}}},
        {"publishing behind the in-session command's options asks as publish, whatever the person's rule",
         "allowlist", false, {person("allow", "Shell(pellora:*)")}, {}, bash("pellora --json --project p1 publish c1"),
         {{"ask", {{"kind", "publish"}, {"detail", "A rule asks before Shell(pellora publish:*) runs."}}}}},
        {"a file named publish is no publishing", "allowlist", false, {person("allow", "Shell(pellora:*)")}, {},
         bash("pellora visibility save --kind ai_answers --answers publish"), allowed},
        {"the title names the segment that asks", "allowlist", false, {}, {}, bash("ls; rm x"),
         {{"ask", {{"title", "Run rm?"}, {"suggestedRule", "Shell(rm:*)"}}}}},
        {"a segment writing a file gets no suggestion", "allowlist", false, {}, {}, bash("ls && cat a > out.txt"),
         {{"ask", {{"title", "Run cat?"}, {"suggestedRule", nullptr}, {"offerAlways", false}}}}},
        {"words bash may change get no suggestion, and no rule lets them through", "allowlist", false,
         {person("allow", "Shell(ls:*)")}, {}, bash("ls ${x@P}"),
         {{"ask", {{"title", "Run ls?"}, {"detail", expands}, {"suggestedRule", nullptr}, {"offerAlways", false}}}}},
        {"a command inside another", "allowlist", false, {}, {}, bash("echo $(rm x)"),
         {{"ask", {{"detail", "It runs a command inside another, which the allowlist can’t check."},
                   {"suggestedRule", nullptr}, {"title", "Run echo?"}}}}},
        {"nested curl carries taint", "allowlist", false, {}, {}, bash("echo $(curl x)"),
         {{"ask", {{"suggestedRule", nullptr}}}, {"taint", {{"source", "shell"}, {"detail", "echo $(curl x)"}}}}},
        {"nested curlx is no curl", "allowlist", false, {}, {}, bash("echo $(curlx x)"), {{"ask", json::object()}}},
        {"tainted rm asks without a suggestion", "allowlist", true, {}, {}, bash("rm x"),
         {{"ask", {{"detail", tainted_commands}, {"suggestedRule", nullptr}}}}},
        {"ask mode asks for ls", "ask", false, {}, {}, bash("ls"),
         {{"ask", {{"detail", "Ask every time is on for this tab."}, {"title", "Run ls?"}, {"suggestedRule", nullptr}}}}},
        {"an empty command", "allowlist", false, {}, {}, bash("  \t"), {{"deny", "Give a command to run."}}},
        {"a command that is not text", "allowlist", false, {}, {}, json{{"tool", "bash"}, {"args", {{"command", 3}}}},
         {{"deny", "Give a command to run."}}},
        {"only a redirection", "ask", false, {}, {}, bash("> x"), {{"ask", {{"title", "Run this command?"}}}}},
        {"a deny rule of the person", "skip", false, {person("deny", "Shell(git push:*)")}, {}, bash("ls; git push -f"),
         {{"deny", "A rule denies this command: Shell(git push:*)."}}},
        {"an allow rule of the person", "allowlist", false, {person("allow", "Shell(rm:*)")}, {}, bash("rm x"), confined},
        // The rest of the line stays in the fence; the ruled command alone is let out.
        {"a line that needs a rule of the person runs fenced", "allowlist", false, {person("allow", "Shell(rm:*)")}, {},
         bash("ls; rm x"), confined},
        {"a rule the allowlist didn't need", "allowlist", false, {person("allow", "Shell(ls:*)")}, {}, bash("ls"), confined},
        {"the in-session command runs as it is", "allowlist", false, {}, {}, bash("pellora session"), allowed},
        // It would take the allowlisted commands beside it out of their confinement.
        {"the in-session command beside an allowlisted one", "allowlist", false, {}, {}, bash("pellora help; ls"),
         {{"ask", {{"detail", own_command_mixed}, {"title", "Run pellora?"}, {"suggestedRule", nullptr}}}}},
        {"the same while tainted", "allowlist", true, {}, {}, bash("cat in.txt | pellora session --json"),
         {{"ask", {{"detail", own_command_mixed}, {"title", "Run cat?"}}}}},
        // A filter of its output opens no file: the line runs as it is.
        {"the in-session command read by a filter", "allowlist", false, {}, {},
         bash("pellora session --json | jq .views"), allowed},
        {"the same while tainted", "allowlist", true, {}, {}, bash("pellora session --json | jq -r '.views[]' | head -3"),
         allowed},
        {"a filter that opens a file beside it", "allowlist", false, {}, {}, bash("pellora session --json | jq .a x.json"),
         {{"ask", {{"detail", own_command_mixed}}}}},
        {"a filter that reads the environment beside it", "allowlist", false, {}, {},
         bash("pellora session --json | jq -n env"),
         {{"ask",
           {{"detail", "The in-session pellora command can’t run confined, so a command beside it that reads the "
                       "environment would read the agent’s own, which holds its token."}}}}},
        {"grep walking beside it", "allowlist", false, {}, {}, bash("pellora session --json | grep -r x"),
         {{"ask", {{"detail", own_command_mixed}}}}},
        {"beside a rule of the person's it runs fenced", "allowlist", false, {person("allow", "Shell(rm:*)")}, {},
         bash("pellora help && rm x"), confined},
        {"allow rules of the person rest while tainted", "allowlist", true, {person("allow", "Shell(rm:*)")}, {},
         bash("rm x"), {{"ask", {{"detail", tainted_commands}}}}},
        {"an ask rule of the person", "allowlist", false, {person("ask", "Shell(ls:*)")}, {}, bash("ls -la"),
         {{"ask", {{"detail", "A rule asks before Shell(ls:*) runs."}, {"suggestedRule", nullptr}}}}},
        {"a rule that can't be read is skipped", "allowlist", false, {person("deny", "Shell()"), person("maybe", "Shell(ls)")},
         {}, bash("ls"), confined},
        {"checking a web page taints", "allowlist", false, {}, {}, bash("pellora visibility check --url x"),
         {{"allow", true}, {"taint", {{"source", "shell"}, {"detail", "pellora visibility check --url x"}}}}},
        {"in skip mode too", "skip", false, {}, {}, bash("pellora visibility ask"),
         {{"allow", true}, {"taint", {{"source", "shell"}, {"detail", "pellora visibility ask"}}}}},
        // A card offers no rule wider than its command: a wrapper's rule would
        // run whatever it wraps, and one for a tool's options alone every
        // sub-command.
        {"time keeps the wrapped command's rule", "allowlist", false, {}, {}, bash("time ls"),
         {{"ask", {{"suggestedRule", "Shell(time ls:*)"}, {"offerAlways", true}}}}},
        {"a wrapper with options of its own gets none", "allowlist", false, {}, {}, bash("nice -n 5 rm -rf work"),
         {{"ask", {{"suggestedRule", nullptr}, {"offerAlways", false}}}}},
        {"git with options before its sub-command gets the tool's", "allowlist", false, {}, {}, bash("git -C x push"),
         {{"ask", {{"suggestedRule", "Shell(git:*)"}}}}},
        // Deny and ask rules hold for the command under a wrapper.
        {"a deny rule under time", "allowlist", false, {person("deny", "Shell(rm:*)")}, {}, bash("time rm -rf work"),
         {{"deny", "A rule denies this command: Shell(rm:*)."}}},
        {"a deny rule under sudo with an option value", "skip", false, {person("deny", "Shell(rm:*)")}, {},
         bash("sudo -u root rm -rf work"), {{"deny", "A rule denies this command: Shell(rm:*)."}}},
        {"a deny rule inside bash -c", "skip", false, {person("deny", "Shell(git push:*)")}, {},
         bash("bash -c 'git push --force'"), {{"deny", "A rule denies this command: Shell(git push:*)."}}},
        {"a deny rule for any command of a line bash -c runs", "skip", false, {person("deny", "Shell(rm:*)")}, {},
         bash("bash -c 'cd work && rm -rf x'"), {{"deny", "A rule denies this command: Shell(rm:*)."}}},
        {"a deny rule inside eval inside sh -c", "skip", false, {person("deny", "Shell(git push:*)")}, {},
         bash("sh -c \"echo; eval 'git push --force'\""), {{"deny", "A rule denies this command: Shell(git push:*)."}}},
        {"a deny rule past env's assignments", "allowlist", false, {person("deny", "Shell(rm:*)")}, {},
         bash("env -i A=1 timeout 5 rm x"), {{"deny", "A rule denies this command: Shell(rm:*)."}}},
        {"a deny rule under a wrapper named by its path", "allowlist", false, {person("deny", "Shell(rm:*)")}, {},
         bash("/usr/bin/time rm -rf work"), {{"deny", "A rule denies this command: Shell(rm:*)."}}},
        {"a deny rule for the command find runs", "skip", false, {person("deny", "Shell(rm:*)")}, {},
         bash("find work -name '*.tmp' -exec rm {} +"), {{"deny", "A rule denies this command: Shell(rm:*)."}}},
        {"the same under a wrapper", "skip", false, {person("deny", "Shell(rm:*)")}, {},
         bash("time find work -exec nice rm {} \\;"), {{"deny", "A rule denies this command: Shell(rm:*)."}}},
        {"no deny rule for a name find looks for", "allowlist", false, {person("deny", "Shell(rm:*)")}, {},
         bash("find . -name rm"), confined},
        {"a deny rule after bash's if", "allowlist", false, {person("deny", "Shell(rm:*)")}, {},
         bash("if rm -rf work; then echo gone; fi"), {{"deny", "A rule denies this command: Shell(rm:*)."}}},
        {"a word the wrapped command reads is no command", "allowlist", false, {person("deny", "Shell(rm:*)")}, {},
         bash("time grep rm notes.md"), {{"ask", {{"suggestedRule", "Shell(time grep:*)"}}}}},
        {"curl under a wrapper asks as curl, and taints once allowed", "allowlist", false, {}, {},
         bash("nohup curl -s https://x"),
         {{"ask", {{"detail", "A rule asks before Shell(curl:*) runs."}, {"suggestedRule", nullptr}}},
          {"taint", {{"source", "shell"}, {"detail", "nohup curl -s https://x"}}}}},
        // Reading outside the session while tainted, through allowlisted readers.
        {"tainted cat of a key", "allowlist", true, {}, {}, bash("cat ~/.ssh/id_ed25519"),
         {{"ask", {{"detail", tainted_reads}, {"suggestedRule", nullptr}, {"title", "Run cat?"}}}}},
        {"tainted head of a system file", "allowlist", true, {}, {}, bash("head -n 5 /etc/passwd"),
         {{"ask", {{"detail", tainted_reads}}}}},
        {"tainted grep with a file option", "allowlist", true, {}, {}, bash("grep --file=/etc/hosts x notes.md"),
         {{"ask", {{"detail", tainted_reads}}}}},
        {"tainted cat inside the session", "allowlist", true, {}, {}, bash("cat work/a.md | wc -l"), confined},
        {"tainted echo names no file", "allowlist", true, {}, {}, bash("echo /etc/passwd"), confined},
        {"untainted cat of a system file", "allowlist", false, {}, {}, bash("cat /etc/passwd"), confined},
        {"tainted mix of reasons", "allowlist", true, {}, {}, bash("cat /etc/passwd; rm x"),
         {{"ask", {{"detail", tainted_commands}, {"title", "Run cat?"}}}}},
        {"ffprobe of an address", "allowlist", false, {}, {}, bash("ffprobe https://x/a.mp4"),
         {{"ask", {{"title", "Run ffprobe?"}, {"suggestedRule", "Shell(ffprobe:*)"}}}}},
        {"ffprobe of a file", "allowlist", false, {}, {}, bash("ffprobe work/a.mp4"), confined},
        {"ffprobe of a file named by -i", "allowlist", false, {}, {}, bash("ffprobe -v quiet -i work/a.mp4"), confined},
        // What a playlist in the file names the kernel keeps to the session
        // and the system's folders while tainted.
        {"tainted ffprobe of a file in the session", "allowlist", true, {}, {}, bash("ffprobe -show_format work/a.mp4"),
         confined},
        {"tainted ffprobe of a file outside", "allowlist", true, {}, {}, bash("ffprobe /tmp/a.mp4"),
         {{"ask", {{"detail", tainted_reads}}}}},
        {"ffprobe of an address named by -i", "allowlist", false, {}, {}, bash("ffprobe -i https://x/a.mp4"),
         {{"ask", {{"detail", not_allowlisted}, {"suggestedRule", "Shell(ffprobe:*)"}}}}},
        // Harmless options: a replacement only in what rg prints; following
        // a file runs where the line's clock ends it.
        {"rg replacing in its output", "allowlist", false, {}, {}, bash("rg -n foo -r bar work"), confined},
        // While tainted the kernel keeps .pellora's files shut to a confined
        // walk, and its environment holds no token.
        {"a tainted walk of the session folder", "allowlist", true, {}, {}, bash("grep -rn foo ."), confined},
        {"a tainted hidden search", "allowlist", true, {}, {}, bash("rg --hidden foo"), confined},
        {"a tainted jq reading the environment", "allowlist", true, {}, {}, bash("jq -n env"), confined},
        // $HOME and $PWD are filled in as bash would, and the line runs confined.
        {"the home", "allowlist", false, {}, {}, bash("echo $HOME"), confined},
        {"the home while tainted", "allowlist", true, {}, {}, bash("echo ${HOME}"), confined},
        {"the session folder while tainted", "allowlist", true, {}, {}, bash("ls \"$PWD\""), confined},
        {"a file below the home while tainted", "allowlist", true, {}, {}, bash("cat $HOME/.ssh/id_ed25519"),
         {{"ask", {{"detail", tainted_reads}}}}},
        {"a quoted name stays as written", "allowlist", false, {}, {}, bash("echo '$HOME' \\$PWD"), confined},
        // Listing terminals, or looking at one's entry, opens none.
        {"listing terminals", "allowlist", false, {}, {}, bash("ls -l /dev/pts"), confined},
        {"a terminal's entry", "allowlist", false, {}, {}, bash("stat /dev/pts/0"), confined},
        {"the root's folders", "allowlist", false, {}, {}, bash("ls /*"), confined},
        {"a terminal as the input", "allowlist", false, {}, {}, bash("ls -l /dev/pts < /dev/tty"),
         {{"ask", {{"title", "Run ls?"}, {"suggestedRule", nullptr}}}}},
        {"tail following a file", "allowlist", false, {}, {}, bash("tail -f work/a.log"), confined},
        {"tail following a file while tainted", "allowlist", true, {}, {}, bash("tail -n 20 -F work/a.log"), confined},
        // Patterns: bash expands an option's attached value only against names
        // that begin with that option, and find's values where the line runs
        // confined; while tainted the kernel holds what any pattern reaches.
        {"a pattern in an option's value", "allowlist", false, {}, {}, bash("grep -rn --include=*.md foo ."), confined},
        {"the same while tainted", "allowlist", true, {}, {}, bash("grep -rn --include=*.md --exclude-dir=.pellora foo ."),
         confined},
        {"find's name pattern", "allowlist", false, {}, {}, bash("find . -name *.md"), confined},
        {"the same while tainted", "allowlist", true, {}, {}, bash("find work -name *.md"), confined},
        {"a tainted pattern in the session", "allowlist", true, {}, {}, bash("cat *.md work/*.md"), confined},
        {"a tainted pattern through subfolders", "allowlist", true, {}, {}, bash("ls */.pellora"), confined},
        {"a tainted pattern that starts outside", "allowlist", true, {}, {}, bash("cat ../*"),
         {{"ask", {{"detail", tainted_reads}, {"title", "Run cat?"}}}}},
        {"one that starts at the root", "allowlist", true, {}, {}, bash("cat /home/*/x"),
         {{"ask", {{"detail", tainted_reads}}}}},
        {"one through a link out", "allowlist", true, {}, {}, bash("cat out-link/*"), {{"ask", {{"detail", tainted_reads}}}}},
        {"one in the app's records", "allowlist", true, {}, {}, bash("cat .pellora/*"),
         {{"ask", {{"detail", "This conversation read the web, and this command would also read .pellora, where the "
                              "app keeps this session’s own records (terminal scrollback, other agents’ "
                              "conversations)."}}}}},
        {"an attached value that starts outside", "allowlist", true, {}, {},
         bash("grep -r --exclude-from=../* foo work"), {{"ask", {{"detail", tainted_reads}}}}},
        // Words that only mention the in-session command's web reads, or a
        // command find only looks for, run nothing of the kind.
        {"grep for the web reads' words", "allowlist", false, {}, {}, bash("grep -rn \"pellora visibility check\" work"),
         confined},
        {"echo of them", "allowlist", false, {}, {}, bash("echo pellora visibility ask"), confined},
        {"find looking for curl", "allowlist", false, {}, {}, bash("find . -name curl"), confined},
        {"find running curl", "allowlist", false, {}, {}, bash("find . -exec curl -s https://x \\;"),
         {{"ask", {{"detail", "A rule asks before Shell(curl:*) runs."}}},
          {"taint", {{"source", "shell"}, {"detail", "find . -exec curl -s https://x \\;"}}}}},
        // Helpers.
        {"a maker can't fetch", "allowlist", false, {}, {},
         json{{"tool", "web_fetch"}, {"trigger", "child"}, {"profile", "maker"}},
         {{"deny", "The maker helper can only work on files, run commands and generate images; “web_fetch” isn’t one of "
                   "its tools."}}},
        {"an unknown kind of helper", "allowlist", false, {}, {},
         json{{"tool", "read"}, {"depth", 1}, {"profile", "spy"}}, {{"deny", "“spy” isn’t a kind of helper, so it didn’t run."}}},
        {"a helper without profile researches", "allowlist", false, {}, {},
         json{{"tool", "bash"}, {"args", {{"command", "ls"}}}, {"depth", 2}},
         {{"deny", "The research helper can only read the web and files; “bash” isn’t one of its tools."}}},
        {"a reviewer reads", "allowlist", false, {}, {},
         json{{"tool", "read"}, {"args", {{"path", "a.md"}}}, {"trigger", "child"}, {"profile", "reviewer"}}, allowed},
        {"a helper's pellora action", "skip", false, {}, {},
         pellora_call({{"action", "publish"}}, {{"trigger", "child"}, {"profile", "maker"}}),
         {{"deny", "A helper can’t use “publish”: of the pellora tool it has only image_generate and image_status. "
                   "Report what you made; the pellora agent does the rest."}}},
        // Files.
        {"writing work/a.md", "allowlist", false, {}, {}, file("write", "work/a.md"), allowed},
        {"writing in the temporary folder", "allowlist", false, {}, {}, file("write", tmp),
         {{"ask", {{"kind", "file"}, {"tool", "Write"}, {"title", "Write " + tmp + "?"}, {"detail", outside},
                   {"path", tmp}, {"suggestedRule", "Write(" + tmp + ")"}, {"offerAlways", true}}}}},
        {"an allow rule for that file", "allowlist", false, {person("allow", ("Edit(" + tmp + ")").c_str())}, {},
         file("write", tmp), allowed},
        {"reading a system file", "allowlist", false, {}, {}, file("read", "/etc/hostname"), allowed},
        {"reading it while tainted", "allowlist", true, {}, {}, file("look", "/etc/hostname"),
         {{"ask", {{"tool", "Read"}, {"detail", tainted_reads}, {"suggestedRule", nullptr}, {"offerAlways", false}}}}},
        {"reading the shared folder while tainted", "allowlist", true, {}, {}, file("read", shared), allowed},
        {"reading shipped skills while tainted", "allowlist", true, {}, {}, file("read", shipped), allowed},
        {"reading the agent's own output while tainted", "allowlist", true, {}, {},
         file("read", ".pellora/agents/a1b2c3/out/r.txt"), allowed},
        {"reading another agent's records while tainted", "allowlist", true, {}, {},
         file("read", ".pellora/agents/zzzzzz/policy.json"), {{"ask", {{"detail", tainted_reads}}}}},
        {"writing the app's records", "skip", false, {}, {}, file("write", ".pellora/x"),
         {{"deny", "A rule denies Write(.pellora/x). That folder holds the app’s own records for this session."}}},
        {"editing them", "allowlist", false, {}, {}, file("edit", ".pellora/agents/a1b2c3/policy.json"),
         {{"deny", "A rule denies Edit(.pellora/agents/a1b2c3/policy.json). That folder holds the app’s own records for "
                   "this session."}}},
        {"a deny rule elsewhere", "allowlist", false, {person("deny", "Read(**/secret.txt)")}, {},
         file("read", "work/secret.txt"), {{"deny", "A rule denies Read(work/secret.txt)."}}},
        {"editing a personal skill", "allowlist", false, {}, {}, file("edit", skill),
         {{"ask", {{"tool", "Edit"}, {"detail", skills_card}, {"suggestedRule", nullptr}}}}},
        {"editing it while tainted", "skip", true, {}, {}, file("edit", skill),
         {{"deny", "This conversation read the web, so it can’t change the person’s skills or instructions: later "
                   "sessions would follow what it wrote. Draft the change in this session’s work/ folder and tell the "
                   "person."}}},
        {"editing it in skip mode", "skip", false, {}, {}, file("edit", skill), allowed},
        {"writing another project", "allowlist", false, {}, {}, file("write", other_project),
         {{"ask", {{"detail", skills_card}}}}},
        {"writing the shared folder", "allowlist", false, {}, {}, file("write", shared), allowed},
        {"writing it while tainted", "allowlist", true, {}, {}, file("write", shared),
         {{"ask", {{"detail", "This conversation read the web, so changing the project’s shared files, which later "
                              "sessions read, asks every time."}}}}},
        {"ask mode for a file", "ask", false, {}, {}, file("write", "work/a.md"),
         {{"ask", {{"detail", "Ask every time is on for this tab."}}}}},
        {"an ask rule for a file", "allowlist", false, {person("ask", "Write(work/**)")}, {}, file("write", "work/a.md"),
         {{"ask", {{"detail", "A rule asks before this file changes."}}}}},
        {"no path", "allowlist", false, {}, {}, json{{"tool", "read"}}, {{"deny", "Name a file."}}},
        // A repository's settings and hooks.
        {"writing .git/config", "allowlist", false, {}, {}, file("write", ".git/config"),
         {{"ask", {{"detail", git_settings}, {"suggestedRule", nullptr}, {"path", ".git/config"}}}}},
        {"editing a hook of a repository below", "ask", false, {}, {}, file("edit", "site/.git/hooks/pre-commit"),
         {{"ask", {{"detail", git_settings}}}}},
        {"writing through a link into .git", "allowlist", false, {}, {}, file("write", "gitdir/config"),
         {{"ask", {{"detail", git_settings}, {"path", ".git/config"}}}}},
        {"writing .git in skip mode", "skip", false, {}, {}, file("write", ".git/config"), allowed},
        {"a .github folder is no repository", "allowlist", false, {}, {}, file("write", ".github/ci.yml"), allowed},
        // The coding agents' settings at the top of the session, while tainted.
        {"tainted write of an agent's hooks", "allowlist", true, {}, {}, file("write", ".claude/settings.json"),
         {{"ask", {{"detail", agent_settings}, {"suggestedRule", nullptr}, {"path", ".claude/settings.json"}}}}},
        {"tainted edit of a tool server list", "allowlist", true, {}, {}, file("edit", ".mcp.json"),
         {{"ask", {{"detail", agent_settings}}}}},
        {"tainted write through a link into hidden settings", "allowlist", true, {}, {}, file("write", "settings-link/x.json"),
         {{"ask", {{"detail", agent_settings}, {"path", ".gemini/x.json"}}}}},
        {"tainted write to a hidden name that links out of sight", "allowlist", true, {}, {}, file("write", ".codex/config.toml"),
         {{"ask", {{"detail", agent_settings}, {"path", "work/config.toml"}}}}},
        {"untainted write of an agent's hooks", "allowlist", false, {}, {}, file("write", ".claude/settings.json"), allowed},
        {"tainted write of a hidden file below the top", "allowlist", true, {}, {}, file("write", "work/.notes"), allowed},
        {"tainted write of agent settings in skip mode", "skip", true, {}, {}, file("write", ".claude/settings.json"), allowed},
        // Links inside the session are judged where they lead.
        {"writing through a link out of the session", "allowlist", false, {}, {}, file("write", "out-link/x.txt"),
         {{"ask", {{"detail", outside}, {"path", places.temp.path().string() + "/x.txt"}}}}},
        {"writing through a link into the records", "skip", false, {}, {}, file("write", "records/x"),
         {{"deny", "A rule denies Write(.pellora/x). That folder holds the app’s own records for this session."}}},
        // The pellora tool.
        {"three images", "allowlist", false, {}, {},
         pellora_action("image_generate", {{"count", 3}, {"shape", "1:1"}, {"prompt", "a cat"}}),
         {{"ask", {{"kind", "spend"}, {"tool", "pellora"}, {"title", "Make 3 images?"}, {"spend", "image"}, {"count", 3},
                   {"shape", "1:1"}, {"prompt", "a cat"}, {"offerSession", true}, {"offerAlways", false},
                   {"detail", "The pellora agent wants to generate images."}}}}},
        // Counted as the action counts: a whole number written with a point
        // makes that many.
        {"three images written 3.0", "allowlist", false, {}, {},
         pellora_action("image_generate", json::parse(R"({"count": 3.0, "prompt": "a cat"})")),
         {{"ask", {{"title", "Make 3 images?"}, {"count", 3}}}}},
        {"a prompt cut at 400 characters", "allowlist", false, {}, {},
         pellora_action("image_generate", {{"prompt", std::string(399, 'a') + "éz"}}),
         {{"ask", {{"prompt", std::string(399, 'a') + "é"}}}}},
        {"no count", "allowlist", false, {}, {}, pellora_action("image_generate", {{"count", 0}}),
         {{"ask", {{"title", "Make an image?"}, {"count", 1}, {"shape", nullptr}, {"prompt", nullptr}}}}},
        {"a count that isn't a whole number", "allowlist", false, {}, {},
         pellora_action("image_generate", {{"count", 2.5}, {"shape", 16}}),
         {{"ask", {{"title", "Make an image?"}, {"count", 1}, {"shape", nullptr}}}}},
        // The action reads only its own arguments: beside its name they make
        // nothing, and the card says what will be made.
        {"arguments beside the action", "allowlist", false, {}, {},
         pellora_call({{"action", "image_generate"}, {"count", 3}, {"shape", "1:1"}, {"prompt", "a cat"},
                       {"args", {{"prompt", "a dog"}}}}),
         {{"ask", {{"title", "Make an image?"}, {"count", 1}, {"shape", nullptr}, {"prompt", "a dog"}}}}},
        {"images granted for the session", "allowlist", false, {}, {{"spend", "image", 1}},
         pellora_call({{"action", "image_generate"}}), allowed},
        {"granted but resumed", "allowlist", false, {}, {{"spend", "image", 1}},
         pellora_call({{"action", "image_generate"}}, {{"conversation", {{"resumed", true}}}}),
         {{"ask", {{"detail", "The pellora agent carries on after being interrupted; images it asked for before may "
                              "already have been made and charged."}}}}},
        {"granted but a background job", "allowlist", false, {}, {{"spend", "image", 1}},
         pellora_call({{"action", "image_generate"}}, {{"conversation", {{"source", "job"}}}}),
         {{"ask", {{"detail", "A background job of the pellora agent wants to generate images."}}}}},
        {"a helper's images", "allowlist", false, {}, {{"spend", "image", 1}},
         pellora_call({{"action", "image_generate"}}, {{"trigger", "child"}, {"profile", "maker"}}),
         {{"ask", {{"detail", "A helper of the pellora agent wants to generate images. Helpers ask every time."},
                   {"offerSession", false}}}}},
        {"a resumed helper's images", "allowlist", false, {}, {},
         pellora_call({{"action", "image_generate"}}, {{"trigger", "child"}, {"profile", "maker"}, {"conversation", {{"resumed", true}}}}),
         {{"ask", {{"detail", "A helper of the pellora agent carries on after being interrupted; images it asked for "
                              "before may already have been made and charged."}}}}},
        {"images in skip mode", "skip", false, {}, {}, pellora_call({{"action", "image_generate"}}), allowed},
        {"publishing", "allowlist", false, {}, {}, pellora_call({{"action", "publish"}}), allowed},
        {"publishing again", "ask", false, {}, {},
         pellora_action("publish", {{"contentId", "c1"}}, {{"conversation", {{"resumed", true}}}}),
         {{"ask", {{"kind", "publish_again"}, {"title", "Publish again?"}, {"contentId", "c1"}, {"offerSession", false},
                   {"detail", "The pellora agent carries on after being interrupted; a publication it started before "
                              "may already be posted."}}}}},
        {"publishing again, the content named beside the action", "allowlist", false, {}, {},
         pellora_call({{"action", "publish"}, {"contentId", "c1"}}, {{"conversation", {{"resumed", true}}}}),
         {{"ask", {{"kind", "publish_again"}, {"contentId", nullptr}}}}},
        {"publishing again in skip mode", "skip", false, {}, {},
         pellora_call({{"action", "publish"}}, {{"conversation", {{"resumed", true}}}}), allowed},
        {"an unknown action", "allowlist", false, {}, {}, pellora_call({{"action", "hack"}}),
         {{"deny", "The pellora tool has no action “hack”."}}},
        // Other tools.
        {"web fetch", "ask", true, {}, {}, json{{"tool", "web_fetch"}}, allowed},
        {"an unknown tool", "skip", false, {}, {}, json{{"tool", "rm"}}, {{"deny", "“rm” isn’t a tool of the pellora agent."}}},
    };
}

TEST(EvaluateToolCall, Table) {
    pellora::testing::PolicyPlaces places;
    std::filesystem::create_directories(places.session / ".git");
    std::filesystem::create_directory_symlink(places.session / ".git", places.session / "gitdir");
    std::filesystem::create_directory_symlink(places.temp.path(), places.session / "out-link");
    std::filesystem::create_directories(places.session / ".pellora");
    std::filesystem::create_directory_symlink(places.session / ".pellora", places.session / "records");
    std::filesystem::create_directories(places.session / ".gemini");
    std::filesystem::create_directory_symlink(places.session / ".gemini", places.session / "settings-link");
    std::filesystem::create_directories(places.session / "work");
    std::filesystem::create_directory_symlink(places.session / "work", places.session / ".codex");

    for (const auto& c : cases(places)) {
        SCOPED_TRACE(c.name);
        PolicyFile state;
        state.mode = c.mode;
        state.rules = c.rules;
        state.allowances = c.allowances;
        if (c.tainted) state.taint = Taint{{TaintSource{"web_fetch", "https://x", 1}}, 1};
        json request = c.request;
        request["callId"] = "call-1";

        Evaluation outcome = evaluate_tool_call(places.context(), state, read_decide(request));
        if (c.expect.contains("allow")) {
            EXPECT_EQ(outcome.kind, Evaluation::Kind::Allow) << outcome.reason << outcome.approval.dump();
            EXPECT_EQ(outcome.confine, c.expect["allow"] == "confined");
        } else if (c.expect.contains("deny")) {
            EXPECT_EQ(outcome.kind, Evaluation::Kind::Deny) << outcome.approval.dump();
            EXPECT_EQ(outcome.reason, c.expect["deny"].get<std::string>());
        } else {
            ASSERT_EQ(outcome.kind, Evaluation::Kind::Ask) << outcome.reason;
            for (const auto& member : {"kind", "tool", "title", "detail", "offerAlways", "offerSession"})
                EXPECT_TRUE(outcome.approval.contains(member)) << member;
            for (const auto& [key, value] : c.expect["ask"].items()) EXPECT_EQ(outcome.approval[key], value) << key;
        }
        if (c.expect.contains("taint")) {
            ASSERT_TRUE(outcome.taint);
            EXPECT_EQ(outcome.taint->source, c.expect["taint"]["source"]);
            EXPECT_EQ(outcome.taint->detail, c.expect["taint"]["detail"]);
        } else {
            EXPECT_FALSE(outcome.taint) << outcome.taint->detail;
        }
    }
}

// Every reason a command's card can give, each with a line that gives it:
// the card says why this line asks, not that its command isn't allowlisted
// when it is.
TEST(EvaluateToolCall, EveryCommandCardNamesItsReason) {
    pellora::testing::PolicyPlaces places;
    std::filesystem::create_directories(places.session / ".pellora/scrollback");
    std::filesystem::create_directory_symlink(places.temp.path(), places.session / "out-link");
    // A link to a system folder, which the kernel lets a tainted command read.
    std::filesystem::create_directory_symlink("/etc", places.session / "settings");
    std::ofstream(places.session / "-n.md") << "x\n";
    struct Row {
        const char* command;
        bool tainted;
        std::string detail;
        const char* mode = "allowlist";
        std::vector<PolicyRule> rules = {};
        bool confinable = true;
    };
    const std::string terminal =
        "It names a terminal or console (or a pattern that could match one), which a command opens only with your "
        "approval: it could read what is typed there.";
    const std::string leads_outside =
        "A path it names leads outside this session’s folder, where the in-session command works only with your "
        "approval.";
    const std::string nested = "It runs a command inside another, which the allowlist can’t check.";
    const std::string writes = "It writes to or deletes a file, and the allowlist lets through only commands that change no file.";
    const std::string network = "It names /dev/tcp/… or /dev/udp/…, which bash opens as a network connection.";
    const Row rows[] = {
        {"ls", false, "A rule asks before Shell(ls:*) runs.", "allowlist", {person("ask", "Shell(ls:*)")}},
        {"ls", false, "Ask every time is on for this tab.", "ask"},
        {"ls", false,
         "This system’s kernel can’t confine commands (it has no Landlock), so even the allowlist’s commands ask.",
         "allowlist", {}, false},
        {"pellora help; ls", false,
         "The in-session pellora command can’t run confined, so the commands beside it on this line would open files "
         "unconfined too."},
        {"pellora session --json; tail -f", false,
         "The in-session pellora command can’t run confined, so a command beside it that follows its input until "
         "stopped (tail -f) would run with no clock to end it."},
        {"pellora visibility ask --questions q.json --out .pellora/a", false,
         "It would write in .pellora, where the app keeps this session’s own records (terminal scrollback, other "
         "agents’ conversations)."},
        {"pellora visibility snapshots list --project p2", true,
         "This conversation read the web, so it stays in this session’s project: reaching another project asks every "
         "time."},
        {"cat .pellora/scrollback/a.log", true,
         "This conversation read the web, and this command would also read .pellora, where the app keeps this "
         "session’s own records (terminal scrollback, other agents’ conversations)."},
        {"cat /etc/passwd", true, tainted_reads},
        {"cat ../*", true, tainted_reads},
        {"cat */passwd", true, tainted_reads},
        {"pellora session --json | jq env", true,
         "The in-session pellora command can’t run confined, so a command beside it that reads the environment would "
         "read the agent’s own, which holds its token."},
        {"git status; cd -; git log", false,
         "It runs after a change of folder the check can’t follow (cd alone, cd -, popd), so what it would read or run "
         "there can’t be judged.",
         "allowlist", {person("allow", "Shell(cd:*)")}},
        {"echo $(ls)", false, nested},
        {"echo $(ls)", true, nested},
        {"ls > out.txt", false, writes},
        {"sort -o out.txt in.txt", true, writes},
        {"find . -delete", false, writes},
        {"echo ${HOME:-x}", false, expands},
        {"ls \"$OLDPWD\"", true, expands},
        {"cd work && ls $PWD", false, expands, "allowlist", {person("allow", "Shell(cd:*)")}},
        {"grep -e *.md notes.md", false, expands},
        {"uniq work/*", false, expands},
        {"pellora visibility propose work/*", false, expands},
        {"cat < /dev/tcp/127.0.0.1/9", false, network},
        {"echo hi > /dev/tcp/127.0.0.1/9", false, network},
        {"cat /dev/tty", false, terminal},
        {"pellora visibility ask --questions q.json --out out-link/a", false, leads_outside},
        {"pellora visibility ask --questions q.json --out out-link/a", true, leads_outside},
        {"pellora visibility check --url https://x", true,
         "This conversation read the web, so checking a web page asks every time: its address could carry this "
         "session’s data out."},
        {"cat *.md", false,
         "A file in this session’s folder is named like an option (it begins with “-”), and the pattern would hand it "
         "to the command as one."},
        {"rm x", true, tainted_commands},
        {"cat /etc/passwd; rm x", true, tainted_commands},
        {"rm x", false, not_allowlisted},
        {"ls --zzz", false, not_allowlisted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + (row.tainted ? " (tainted)" : ""));
        auto context = places.context();
        context.commands_confinable = row.confinable;
        Evaluation outcome = pellora::testing::decide_command(
            context, pellora::testing::policy_state(row.tainted, row.rules, row.mode), row.command);
        ASSERT_EQ(outcome.kind, Evaluation::Kind::Ask);
        EXPECT_EQ(outcome.approval["detail"], row.detail);
    }
}

TEST(EvaluateToolCall, WhereTheKernelCantConfineCommandsTheAllowlistAsks) {
    pellora::testing::PolicyPlaces places;
    auto context = places.context();
    context.commands_confinable = false;
    const std::string no_landlock =
        "This system’s kernel can’t confine commands (it has no Landlock), so even the allowlist’s commands ask.";
    struct Row {
        const char* command;
        bool tainted;
        std::vector<PolicyRule> rules;
        std::optional<std::string> asks;  // the card's detail; none when it runs as it is
    };
    const Row rows[] = {
        {"ls -la", false, {}, no_landlock},
        // The person's rule lets it run as it is, as rules always do.
        {"ls -la", false, {person("allow", "Shell(ls:*)")}, std::nullopt},
        {"ls -la | wc -l", false, {person("allow", "Shell(ls:*)"), person("allow", "Shell(wc:*)")}, std::nullopt},
        {"ls -la | wc -l", false, {person("allow", "Shell(ls:*)")}, no_landlock},
        {"ls -la", true, {person("allow", "Shell(ls:*)")}, no_landlock},
        {"cat work/a.md | wc -l", true, {}, no_landlock},
        // What was never confined runs as before.
        {"pellora session", false, {}, std::nullopt},
        // Nor can the rest of a line a rule covers be fenced.
        {"ls; rm x", false, {person("allow", "Shell(rm:*)")}, no_landlock},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        PolicyFile state;
        state.rules = row.rules;
        if (row.tainted) state.taint = Taint{{TaintSource{"web_fetch", "https://x", 1}}, 1};
        Evaluation outcome = evaluate_tool_call(context, state, read_decide(json{{"callId", "c1"}, {"tool", "bash"},
                                                                                 {"args", {{"command", row.command}}}}));
        if (!row.asks) {
            EXPECT_EQ(outcome.kind, Evaluation::Kind::Allow) << outcome.approval.dump();
            EXPECT_FALSE(outcome.confine);
            continue;
        }
        ASSERT_EQ(outcome.kind, Evaluation::Kind::Ask);
        EXPECT_EQ(outcome.approval["detail"], *row.asks);
        // A rule is offered for a command alone, as for any other.
        bool one_clean = std::string_view(row.command).find('|') == std::string_view::npos && !row.tainted;
        EXPECT_EQ(outcome.approval["suggestedRule"], one_clean ? json("Shell(ls:*)") : json(nullptr));
    }
}

// As root, a command of a conversation that read the web runs confined only
// as nobody; where this system can't make nobody's namespace or show the
// session's files as nobody's, such a line asks (it would otherwise fail
// with an error and no card), while the same line before the web was read
// runs confined as before.
TEST(EvaluateToolCall, WhereNobodysViewCantBeMadeATaintedAllowlistLineAsks) {
    pellora::testing::PolicyPlaces places;
    auto context = places.context();
    context.tainted_commands_confinable = false;
    const std::string no_nobody =
        "This conversation read the web, and as root its commands run confined only as nobody, which this system can’t "
        "set up (it takes user namespaces, and mounts showing the session’s files as nobody’s), so even the "
        "allowlist’s commands ask.";
    for (const char* command : {"cat work/a.md", "grep -rn foo work | wc -l", "git status"}) {
        for (bool tainted : {false, true}) {
            SCOPED_TRACE(std::string(command) + (tainted ? " (tainted)" : ""));
            Evaluation outcome = pellora::testing::decide_command(context, pellora::testing::policy_state(tainted), command);
            if (!tainted) {
                EXPECT_EQ(outcome.kind, Evaluation::Kind::Allow);
                EXPECT_TRUE(outcome.confine);
                continue;
            }
            ASSERT_EQ(outcome.kind, Evaluation::Kind::Ask);
            EXPECT_EQ(outcome.approval["detail"], no_nobody);
            EXPECT_EQ(outcome.approval["suggestedRule"], json(nullptr));
        }
    }
}

}  // namespace
