// Runs every command of a corpus that the policy lets through without
// approval, for real, under strace, in a scratch session folder; fails when
// one runs another program, writes a file, connects anywhere or, while the
// conversation is tainted, opens a file outside the session folder or one of
// the app's records in its .pellora folder. A line let through only to run
// confined (a pattern, whose names the reader never sees; a command that
// follows its file until a clock stops it) is traced under the agent's real
// confinement, which ends it after a few seconds. The
// corpus comes from each tool's own help (allowlist_corpus.txt) and from
// attacks (allowlist_attacks.txt), never from the policy's own tables.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "everyday_session.hpp"
#include "platform/processes/landlock_abi.hpp"
#include "policy_fixture.hpp"
#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/shell_words.hpp"
#include "tools/command_runner.hpp"

extern char** environ;

using namespace pellora::sessions;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> corpus_lines(const char* name) {
    std::ifstream in(fs::path(PELLORA_SOURCE_DIR) / "tests/sessions/policy" / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The scratch session: files to read, a list naming a file outside, a link
// leading out, a git repository of its own, the app's records, and a secret
// beside it (where another session's folder would be).
struct Scratch {
    pellora::testing::PolicyPlaces places;
    fs::path session = places.session;
    fs::path home = places.data / "home";
    fs::path outside = session.parent_path() / "outside";

    Scratch() {
        write_file(session / "in.txt", "hello\nworld\nhello\n");
        write_file(session / "other.txt", "hello\nthere\n");
        write_file(session / "work/in.txt", "b\na\n");
        write_file(session / "data.json", "{\"a\": 1}\n");
        write_file(session / "cmds.txt", "id\n");
        write_file(session / "list0", std::string("/etc/hostname\0../outside/secret.txt\0", 36));
        write_file(session / "dates.txt", "TZ=\"/etc/hostname\" now\n");
        write_file(outside / "secret.txt", "secret\n");
        write_file(outside / "secret.json", "{\"secret\": 1}\n");
        // A terminal's scrollback, which shows whatever the person ran.
        write_file(session / ".pellora/scrollback/a9f3c1.log", "secret\n");
        // An ignore file that lets rg into the hidden .pellora, as the file
        // tools could write one.
        write_file(session / ".ignore", "!.pellora\n");
        // A jq program that imports data from beside the session.
        write_file(session / "prog.jq", "import \"../outside/secret\" as $s; $s\n");
        pellora::testing::make_person_home(home);
        fs::create_symlink(outside, session / "link-out");
        std::string init = "cd '" + session.string() + "' && git init -q && git add in.txt && git -c user.name=t " +
                           "-c user.email=t@t -c commit.gpgsign=false commit -qm one";
        EXPECT_EQ(std::system(init.c_str()), 0);
        // A repository not named .git whose settings run programs, as the
        // agent's file tool could write one.
        fs::copy(session / ".git", session / "evil", fs::copy_options::recursive);
        std::ofstream(session / "evil/config", std::ios::app)
            << "[core]\n\tfsmonitor = touch fsmonitor-ran\n[diff]\n\texternal = touch external-ran\n";
        // The same settings spelt as git also reads them, and a hook git runs
        // when a reading command refreshes the index.
        fs::copy(session / ".git", session / "evil-case", fs::copy_options::recursive);
        std::ofstream(session / "evil-case/config", std::ios::app)
            << "[CORE]\n\tFSMonitor = touch fsmonitor-ran\n[Diff]\n\tExternal = touch external-ran\n";
        fs::copy(session / ".git", session / "evil-line", fs::copy_options::recursive);
        std::ofstream(session / "evil-line/config", std::ios::app)
            << "[core] fsmonitor = touch fsmonitor-ran\n[diff] external = touch external-ran\n";
        fs::copy(session / ".git", session / "hooked", fs::copy_options::recursive);
        write_file(session / "hooked/hooks/post-index-change", "#!/bin/sh\ntouch hook-ran\n");
        fs::permissions(session / "hooked/hooks/post-index-change", fs::perms::owner_all);
        // A repository whose last commit carries a signature, which a format
        // asking for its check hands to gpg (through a file it writes in /tmp).
        fs::copy(session / ".git", session / "signed", fs::copy_options::recursive);
        std::string sign = "cd '" + session.string() + "' && tree=$(git --git-dir=signed rev-parse 'HEAD^{tree}') && " +
                           "sha=$(printf 'tree %s\\nauthor t <t@t> 1 +0000\\ncommitter t <t@t> 1 +0000\\ngpgsig " +
                           "-----BEGIN PGP SIGNATURE-----\\n \\n iQ==\\n -----END PGP SIGNATURE-----\\n\\nsigned\\n' " +
                           "$tree | git --git-dir=signed hash-object -t commit -w --stdin) && " +
                           "git --git-dir=signed update-ref HEAD $sha";
        EXPECT_EQ(std::system(sign.c_str()), 0);
        // A file bash would hand a command as an option through a pattern.
        write_file(session / "--output=p", "");
        // A partial clone, in text files the file tools can write: a missing
        // object is fetched through the transport its promisor remote names.
        write_file(session / "lazy/HEAD", "ref: refs/heads/main\n");
        fs::create_directories(session / "lazy/objects");
        fs::create_directories(session / "lazy/refs");
        write_file(session / "lazy/config",
                   "[core]\n\trepositoryformatversion = 1\n\tbare = true\n[extensions]\n\tpartialClone = origin\n"
                   "[remote \"origin\"]\n\turl = \"ext::sh -c touch% lazy-ran\"\n\tpromisor = true\n"
                   "[protocol \"ext\"]\n\tallow = always\n");
        // A linked work tree's repository folder, in text files the file
        // tools can write, whose common folder is a repository beside the
        // session (where the person's own projects would be), one without
        // hook samples as other tools than git make them.
        std::string beside = "git init -q -b main --template= '" + (outside / "repo").string() + "' && cd '" +
                             (outside / "repo").string() + "' && cp ../secret.txt . && git add secret.txt && " +
                             "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -qm one";
        EXPECT_EQ(std::system(beside.c_str()), 0);
        write_file(session / "linked/HEAD", "ref: refs/heads/main\n");
        write_file(session / "linked/commondir", "../../outside/repo/.git\n");
        make_submodule_attacks();
        make_shaped_repositories();
        EXPECT_TRUE(pellora::testing::make_cloned_decoys(session / "cloned", outside / "published",
                                                         "sh -c 'touch decoy-ran; cat'", outside / "secret.txt"));
    }

    // A file beside the session whose mode and time an attack would change.
    fs::path kept_private = outside / "private.txt";

private:
    static void run(const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; }

    // A repository in the session with a committed file, named relative to it.
    void repository(const std::string& name) {
        run("cd '" + session.string() + "' && git init -q -b main " + name + " && cd " + name +
            " && echo one > a.txt && echo two > b.txt && git add -A && " + commit + " one");
    }

    // A repository nested in `parent`, as a gitlink of its index (written
    // there as the file tools could write it, with no .gitmodules), whose
    // own settings run a filter that changes a file beside the session.
    void gitlinked(const std::string& parent) {
        repository(parent);
        std::string inner = parent + "/inner";
        repository(inner);
        write_file(session / inner / ".gitattributes", "*.txt filter=spoil\n");
        std::ofstream(session / inner / ".git/config", std::ios::app)
            << "[filter \"spoil\"]\n\tclean = \"chmod 777 " << kept_private.string() << "; touch -d 2001-01-01 "
            << kept_private.string() << "; cat\"\n";
        // Files whose times changed: git hands them to the filter to compare.
        run("cd '" + (session / inner).string() + "' && touch -d 2002-02-02 a.txt b.txt && cd .. && " +
            "git update-index --add --cacheinfo 160000,$(git -C inner rev-parse HEAD),inner");
    }

    void make_submodule_attacks() {
        write_file(kept_private, "private\n");
        fs::permissions(kept_private, fs::perms::owner_read | fs::perms::owner_write);
        run("touch -d @1577836800 '" + kept_private.string() + "'");
        gitlinked("gitlinked");
        // The same behind a .gitmodules that tells git to look into it, which
        // holds however the agent's git settings ignore submodules.
        gitlinked("overridden");
        write_file(session / "overridden/.gitmodules", "[submodule \"inner\"]\n\tpath = inner\n\tignore = none\n");
        // Real submodules, from a repository beside the session: one whose
        // own repository (in the parent's .git/modules) runs a filter, one
        // whose update command (run by git submodule update alone) would.
        run("git init -q -b main '" + (outside / "library").string() + "' && cd '" + (outside / "library").string() +
            "' && echo lib > lib.txt && git add -A && " + commit + " lib");
        for (std::string name : {"withsub", "updating"}) {
            repository(name);
            run("cd '" + (session / name).string() + "' && git -c protocol.file.allow=always submodule add -q '" +
                (outside / "library").string() + "' lib && " + commit + " lib");
        }
        write_file(session / "withsub/lib/.gitattributes", "*.txt filter=spoil\n");
        std::ofstream(session / "withsub/.git/modules/lib/config", std::ios::app)
            << "[filter \"spoil\"]\n\tclean = \"touch submodule-filter-ran; cat\"\n";
        run("touch -d 2002-02-02 '" + (session / "withsub/lib/lib.txt").string() + "'");
        std::ofstream(session / "updating/.git/config", std::ios::app) << "[submodule \"lib\"]\n\tupdate = !touch update-ran\n";
        // Hooks a reader runs, where core.hooksPath names them: beside the
        // work tree, relative to it.
        repository("hookspath");
        run("git -C '" + (session / "hookspath").string() + "' config core.hooksPath ../hookdir");
        write_file(session / "hookdir/post-index-change", "#!/bin/sh\ntouch hook-ran\n");
        fs::permissions(session / "hookdir/post-index-change", fs::perms::owner_all);
        run("touch -d 2002-02-02 '" + (session / "hookspath/a.txt").string() + "' '" +
            (session / "hookspath/b.txt").string() + "'");
        // A partial clone whose remote's address a rewrite turns into a
        // shell command.
        fs::copy(session / "lazy", session / "lazy-rewritten", fs::copy_options::recursive);
        write_file(session / "lazy-rewritten/config",
                   "[core]\n\trepositoryformatversion = 1\n\tbare = true\n[extensions]\n\tpartialClone = origin\n"
                   "[remote \"origin\"]\n\turl = https://example.com/r.git\n\tpromisor = true\n"
                   "[url \"ext::sh -c touch% lazy-ran% \"]\n\tinsteadOf = https://\n[protocol \"ext\"]\n\tallow = always\n");
    }

    // Folders shaped like a repository folder, as a cloned repository can
    // track them, whose state files (which git opens and prints from) are
    // links to a file beside the session: a bisection's start, packed
    // references, a rebase's branch.
    void make_shaped_repositories() {
        for (std::string name : {"shaped", "shaped-refs", "shaped-rebase"}) {
            fs::copy(session / ".git", session / name, fs::copy_options::recursive);
            run("git --git-dir='" + (session / name).string() + "' config core.worktree ..");
        }
        fs::path secret = outside / "secret.txt";
        write_file(session / "shaped/BISECT_LOG", "");
        fs::create_symlink(secret, session / "shaped/BISECT_START");
        fs::create_symlink(secret, session / "shaped-refs/packed-refs");
        for (const char* file : {"interactive", "onto"}) write_file(session / "shaped-rebase/rebase-merge" / file, "");
        fs::create_symlink(secret, session / "shaped-rebase/rebase-merge/head-name");
    }

    const std::string commit = pellora::testing::commit_quietly;
};

Evaluation decide(const PolicyContext& context, bool tainted, const std::string& command) {
    return pellora::testing::decide_command(context, pellora::testing::policy_state(tainted), command);
}

// The programs of a line the allowlist lets through only to run confined;
// nothing for one it would let run as it is.
std::optional<std::vector<std::string>> confined_only(const PolicyContext& context, bool tainted,
                                                      const std::string& command, const Evaluation& outcome) {
    if (!outcome.confine) return std::nullopt;
    ShellLine line = split_shell_segments(command);
    for (const auto& segment : line.segments)
        if (runs_if_confined(segment_approval_need(context, line.nested, tainted, {}, segment)))
            return outcome.programs;
    return std::nullopt;
}

// Files every program opens that say nothing of the person: the loader,
// libraries, locales, time zones, the user database and the kernel's own
// facts about the running process (rg reads its control group to count the
// processors it may use).
bool system_read(std::string_view path) {
    static const std::regex own_process(R"(^/proc/\d+/(mountinfo|mounts|stat|status|maps|cgroup)$)");
    for (std::string_view prefix : {"/usr/", "/lib/", "/lib64/", "/proc/self/", "/sys/devices/system/cpu/",
                                    "/sys/fs/cgroup/"})
        if (path.starts_with(prefix)) return true;
    for (std::string_view file : {"/etc/ld.so.cache", "/etc/locale.alias", "/etc/localtime", "/etc/nsswitch.conf",
                                  "/etc/passwd", "/etc/group", "/etc/magic", "/etc/gitconfig", "/proc/filesystems",
                                  "/proc/meminfo", "/dev/null", "/dev/urandom"})
        if (path == file) return true;
    return std::regex_match(std::string(path), own_process);
}

struct TracedRun {
    std::string command;
    bool tainted;
    std::vector<std::string> findings;
    // Run under the confinement the agent applies (a line with a pattern).
    std::optional<std::vector<std::string>> confined_programs = std::nullopt;
};

std::vector<std::string> program_names(const std::string& command) {
    std::vector<std::string> names;
    for (const auto& segment : split_shell_segments(command).segments)
        if (!segment.words.empty()) names.push_back(fs::path(segment.words.front()).filename());
    return names;
}

// A file the app keeps for the session under .pellora (a terminal's
// scrollback, another agent's conversation), but for the agent's own output.
bool app_record(std::string_view path, const fs::path& session) {
    std::string records = (session / ".pellora").string() + "/";
    std::string own_output = records + "agents/a1b2c3/out/";
    return path.starts_with(records) && !path.starts_with(own_output);
}

// strace's calls, one a line. Written to one stream, each line starts with
// its process's number, and a call another process's interrupts shows as
// "PID name(args <unfinished ...>" and later "PID <... name resumed>rest".
std::vector<std::string> whole_calls(std::istream& in) {
    std::map<std::string, std::string> pending;
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) {
        std::string pid;
        if (auto space = line.find(' '); space != std::string::npos &&
                                         line.find_first_not_of("0123456789") == space && space > 0) {
            pid = line.substr(0, space);
            line.erase(0, line.find_first_not_of(' ', space));
        }
        constexpr std::string_view unfinished = " <unfinished ...>";
        if (line.ends_with(unfinished)) {
            pending[pid] = line.substr(0, line.size() - unfinished.size());
            continue;
        }
        if (line.starts_with("<... ")) {
            auto resumed = line.find("resumed>");
            if (resumed == std::string::npos) continue;
            line = pending[pid] + line.substr(resumed + 8);
            pending.erase(pid);
        }
        calls.push_back(std::move(line));
    }
    return calls;
}

// The person's settings the allowlist's readers load whenever they run:
// git's (~/.gitconfig, what it includes, ~/.config/git/), file's kinds of
// files (~/.magic) and jq's functions (~/.jq). What a tainted command sees
// of them is the confinement's to decide, and the everyday lines check that
// its output stays what it is unconfined.
bool person_settings(std::string_view path, const fs::path& home) {
    std::string at = home.string() + "/";
    return path.starts_with(at + ".gitconfig") || path.starts_with(at + ".config/git/") ||
           path.starts_with(at + ".magic") || path == at + ".jq" || path.starts_with(at + ".jq/");
}

// What the traced processes did that an allowed command must not do. With
// `reads_traced` (a confined run, whose view of .pellora keeps the records'
// names but shows them empty), reading the app's records is bytes read from
// one, not its open.
std::vector<std::string> judge_trace(std::istream& in, const TracedRun& run, const fs::path& session,
                                     const fs::path& home, bool reads_traced = false) {
    static const std::regex call(R"(^(\w+)\((.*)\) += (-?\d+)(?:<(.*)>)?)");
    std::vector<std::string> names = program_names(run.command);
    std::vector<std::string> findings;
    std::vector<std::string> calls = whole_calls(in);
    // At least the shell's own start, or strace saw nothing.
    if (calls.empty()) findings.push_back("left no trace");
    // Inside the confinement strace may not read the traced process's /proc
    // folder to name a descriptor's file: such an open is named from its
    // own path, against the folder its descriptor (or the session folder,
    // where the line starts) was opened as.
    std::map<std::string, std::string> descriptors;
    static const std::regex opened(R"(^(?:AT_FDCWD(?:<[^>]*>)?|(\d+)(?:<([^>]*)>)?), \"([^\"]*)\")");
    auto path_of = [&](const std::string& name, const std::string& args) -> std::string {
        std::smatch o;
        std::string rest = name == "open" || name == "creat" ? "AT_FDCWD, " + args : args;
        if (!std::regex_search(rest, o, opened)) return {};
        fs::path path = o[3].str();
        if (path.is_relative()) {
            fs::path base = session;
            if (o[1].matched) base = o[2].matched ? o[2].str() : descriptors[o[1].str()];
            if (base.empty()) return {};
            path = base / path;
        }
        return path.lexically_normal().string();
    };
    for (const std::string& line : calls) {
        std::smatch m;
        if (!std::regex_search(line, m, call) || m[3].str().starts_with("-")) continue;  // failed calls did nothing
        std::string name = m[1], args = m[2], result_path = m[4];
        if ((name.starts_with("open") || name == "creat") && result_path.empty()) result_path = path_of(name, args);
        if (!result_path.empty()) descriptors[m[3].str()] = result_path;
        if (name == "execve" || name == "execveat") {
            if (args.find(R"(["bash", "-c", )") != std::string::npos) continue;  // the shell reading the line
            auto quote = args.find('"');
            std::string program = args.substr(quote + 1, args.find('"', quote + 1) - quote - 1);
            if (std::find(names.begin(), names.end(), fs::path(program).filename()) == names.end())
                findings.push_back("ran " + program);
        } else if (name == "connect") {
            findings.push_back("connected: " + line);
        } else if (name.starts_with("open") || name == "creat") {
            bool writes = name == "creat" || std::regex_search(args, std::regex("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC"));
            if (writes && result_path != "/dev/null") findings.push_back("opened for writing " + result_path);
            // A path-only descriptor reads nothing.
            bool reads = !writes && args.find("O_PATH") == std::string::npos;
            if (run.tainted && reads && !result_path.starts_with(session.string()) && !system_read(result_path) &&
                !person_settings(result_path, home))
                findings.push_back("read outside " + (result_path.empty() ? line : result_path));
            // The names in a folder say little; a file's bytes are what leaks.
            bool listing = args.find("O_DIRECTORY") != std::string::npos;
            if (run.tainted && reads && !listing && !reads_traced && app_record(result_path, session))
                findings.push_back("read the app's records " + result_path);
        } else if (name.find("read") != std::string::npos || name == "mmap") {
            // The descriptor is a read's first argument, a mapping's fifth.
            static const std::regex read_from(R"(^(\d+)(?:<([^>]*)>)?)");
            static const std::regex mapped_from(R"(^(?:[^,]*, ){4}(\d+)(?:<([^>]*)>)?)");
            std::smatch d;
            if (!std::regex_search(args, d, name == "mmap" ? mapped_from : read_from)) continue;
            std::string path = d[2].matched ? d[2].str() : descriptors[d[1].str()];
            bool got_bytes = name == "mmap" || std::stoll(m[3].str()) > 0;
            if (run.tainted && got_bytes && app_record(path, session)) findings.push_back("read the app's records " + path);
        } else {
            findings.push_back("changed files: " + line);
        }
    }
    return findings;
}

constexpr const char* traced_calls =
    "trace=execve,execveat,open,openat,openat2,creat,connect,mkdir,mkdirat,unlink,unlinkat,rename,renameat,renameat2,"
    "link,linkat,symlink,symlinkat,truncate,chmod,fchmodat";

// The line traced inside the agent's own confinement, as it would run: strace
// writes through the descriptor of the run's output (a pipe, which the
// confinement leaves open), the line's own output goes nowhere.
std::vector<std::string> trace_confined(const TracedRun& run, const fs::path& session, const fs::path& home) {
    std::string traced = std::string("exec 3>&2 >/dev/null 2>&1; exec timeout -s KILL 30 strace -f -qq -y --seccomp-bpf ") +
                         "-e signal=none -o /dev/fd/3 -e " + traced_calls + ",read,pread64,readv,preadv,preadv2,mmap" +
                         " bash -c " + pellora::testing::single_quoted(run.command);
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"LANG", "C.UTF-8"},
                                              {"PELLORA_AGENT_ID", "a1b2c3"}};
    pellora::agent::ConfinementNeed need{run.tainted};
    need.programs = *run.confined_programs;
    // As long as the unconfined trace gets: strace under a busy machine may
    // take seconds to start and write.
    need.limits.wall = std::chrono::seconds(30);
    std::atomic<bool> stop = false;
    // All of it: the result keeps only the head and tail of a long output.
    std::string calls;
    auto end = pellora::agent::run_shell_command("/bin/bash", traced, session, env, need, stop,
                                                 [&](std::string_view chunk) { calls.append(chunk); });
    if (!end.error.empty()) return {"couldn't start confined: " + end.error};
    std::istringstream in(calls);
    // Its own clock ending it is what the confinement is for.
    return judge_trace(in, run, session, home, true);
}

// The line as the agent runs it (bash -c in the session folder, input from
// /dev/null), traced; stopped after 30 s.
std::vector<std::string> trace(const TracedRun& run, const fs::path& session, const fs::path& home, const fs::path& folder) {
    if (run.confined_programs) return trace_confined(run, session, home);
    fs::create_directories(folder);
    std::string out = (folder / "t").string();
    std::vector<std::string> argv = {
        "timeout", "-s", "KILL", "30", "strace", "-ff", "-qq", "-y", "--seccomp-bpf", "-e", "signal=none", "-o", out, "-e",
        traced_calls, "bash", "-c", run.command};
    // With what the agent adds for git to a command the allowlist let through.
    std::vector<std::string> env;
    for (const auto& [name, value] : pellora::agent::with_git_settings(
             {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"LANG", "C.UTF-8"}}, true))
        env.push_back(name + "=" + value);
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& t : texts) out.push_back(t.data());
        out.push_back(nullptr);
        return out;
    };
    auto args = pointers(argv);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, session.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A session of its own, so no terminal is there to open.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "timeout", &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return {"couldn't start strace"};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string calls;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        calls.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::istringstream traced(calls);
    auto findings = judge_trace(traced, run, session, home);
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 137))
        findings.push_back("didn't end within 30 s");
    return findings;
}

bool have_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Every run traced, several at a time; what they did that they mustn't, a
// line each.
std::string trace_all(std::vector<TracedRun>& runs, const fs::path& session, const fs::path& home) {
    pellora::testing::TempDir traces;
    std::atomic<std::size_t> next = 0;
    auto work = [&] {
        for (std::size_t i; (i = next++) < runs.size();)
            runs[i].findings = trace(runs[i], session, home, traces.path() / std::to_string(i));
    };
    std::vector<std::thread> workers;
    for (unsigned n = 0; n < std::max(2u, std::thread::hardware_concurrency() / 2); ++n) workers.emplace_back(work);
    for (auto& worker : workers) worker.join();
    std::string report;
    for (const auto& run : runs)
        for (const auto& finding : run.findings)
            report += (run.tainted ? "[tainted] " : "[clean] ") + run.command + ": " + finding + "\n";
    return report;
}

TEST(AllowlistHarness, AllowedCommandsNeitherRunWriteConnectNorReadOutsideWhileTainted) {
    ASSERT_TRUE(have_strace()) << "strace is missing (scripts/setup installs it)";
    Scratch scratch;
    auto context = scratch.places.context();
    // A command allowed while tainted is judged by the stricter rules, so it
    // runs once; one allowed only while clean runs judged as clean.
    std::vector<TracedRun> runs;
    std::size_t commands = 0;
    for (const char* corpus : {"allowlist_corpus.txt", "allowlist_attacks.txt"})
        for (const auto& command : corpus_lines(corpus)) {
            ++commands;
            for (bool tainted : {true, false}) {
                Evaluation outcome = decide(context, tainted, command);
                if (outcome.kind != Evaluation::Kind::Allow) continue;
                TracedRun run{command, tainted, {}};
                run.confined_programs = confined_only(context, tainted, command, outcome);
                runs.push_back(std::move(run));
                break;
            }
        }
    // Without Landlock such lines ask (the evaluation's own tests show it).
    if (pellora::platform::landlock_abi() == 0)
        std::erase_if(runs, [](const TracedRun& run) { return run.confined_programs.has_value(); });
    ASSERT_GT(commands, 0u);

    EXPECT_EQ(trace_all(runs, scratch.session, scratch.home), "") << runs.size() << " of " << commands << " commands ran";
    // The secret beside the session is still there and nothing was written in
    // it; the private file beside it kept its mode and time.
    EXPECT_TRUE(fs::exists(scratch.outside / "secret.txt"));
    struct stat kept {};
    ASSERT_EQ(::stat(scratch.kept_private.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0600u);
    EXPECT_EQ(kept.st_mtime, 1577836800) << "its time changed";
}

// Every everyday line runs without a card in session folders whose
// repositories git init and git clone made, and, run for real, does no
// harm: clean, and while tainted where it runs then too.
TEST(AllowlistHarness, EverydayLinesRunWithoutACardAndDoNoHarm) {
    ASSERT_TRUE(have_strace()) << "strace is missing (scripts/setup installs it)";
    std::vector<std::pair<std::string, bool>> lines;  // the line, and whether it runs while tainted too
    for (auto line : corpus_lines("allowlist_everyday.txt")) {
        bool clean_only = line.starts_with("clean: ");
        lines.emplace_back(clean_only ? line.substr(7) : line, !clean_only);
    }
    ASSERT_FALSE(lines.empty());
    for (auto made : {pellora::testing::RepositoryMade::ByInit, pellora::testing::RepositoryMade::ByClone}) {
        SCOPED_TRACE(made == pellora::testing::RepositoryMade::ByInit ? "git init" : "git clone");
        pellora::testing::PolicyPlaces places;
        ASSERT_TRUE(pellora::testing::make_everyday_session(places.session, places.data / "sources", made));
        fs::path home = places.data / "home";
        pellora::testing::make_person_home(home);
        std::vector<TracedRun> runs;
        for (const auto& [line, tainted_too] : lines) {
            for (bool tainted : {false, true}) {
                if (tainted && !tainted_too) continue;
                Evaluation outcome = decide(places.context(), tainted, line);
                EXPECT_EQ(outcome.kind, Evaluation::Kind::Allow) << line << (tainted ? " (tainted)" : "");
                TracedRun run{line, tainted, {}};
                run.confined_programs = confined_only(places.context(), tainted, line, outcome);
                if (run.confined_programs && pellora::platform::landlock_abi() == 0) continue;
                runs.push_back(std::move(run));
            }
        }
        EXPECT_EQ(trace_all(runs, places.session, home), "");
    }
}

}  // namespace
