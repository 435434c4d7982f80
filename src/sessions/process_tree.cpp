/*
 * Finds and stops process trees by running the system's ps and kill programs and reading the text
 * that ps prints. Stopping goes in a fixed order: list the tree, send TERM, poll until the grace
 * time ends, list again, send KILL to what is left. A studio left over from an earlier run is
 * found through a pid recorded in the session folder, and is stopped only if the command line of
 * that process still matches. No state is kept between calls, so each answer is a snapshot that
 * may be outdated when it is used.
 */
#include "sessions/process_tree.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "platform/processes/exec_strings.hpp"
#include "skills/skill_folder.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

struct Ran {
    std::string out;
    bool success = false;
};

// Runs a program found on PATH with the given arguments (never through a
// shell); standard output is collected, error output discarded.
std::optional<Ran> run_program(const std::vector<std::string>& argv, bool capture) {
    int pipe_fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child, apart from the copy made as its
    // standard output.
    if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (capture) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    platform::ExecStrings args(argv);
    pid_t child = -1;
    int spawned = ::posix_spawnp(&child, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or the read loop would never see end
    // of file.
    if (capture) ::close(pipe_fds[1]);
    if (spawned != 0) {
        if (capture) ::close(pipe_fds[0]);
        return std::nullopt;
    }
    Ran ran;
    if (capture) {
        char buffer[8192];
        for (;;) {
            ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (got > 0) ran.out.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR) break;
        }
        ::close(pipe_fds[0]);
    }
    int status = 0;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit. It
    // also reaps the child.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    ran.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ran;
}

// The whole field must be a number: "12x" is refused. from_chars accepts a minus sign but no plus,
// hence the plus is dropped first.
std::optional<std::int64_t> parse_number(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_blanks(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
        if (pos > start) out.push_back(line.substr(start, pos - start));
    }
    return out;
}

template <class F>
void each_line(std::string_view text, F&& f) {
    // A last line without a newline is passed on too, while a newline at the very end adds no
    // empty line.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(start, end - start));
        start = end + 1;
    }
}

// Checked before narrowing to pid_t: 4294967297 would otherwise typically turn into 1, another
// process.
bool fits_pid(std::int64_t v) { return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max(); }

}  // namespace

std::vector<pid_t> list_process_tree(pid_t pid, bool include_root, const std::vector<pid_t>& extra) {
    auto ran = run_program({"ps", "-A", "-o", "pid=,ppid=,pgid="}, true);
    if (!ran) {
        // Without a process table, only the pids already known can be returned.
        std::vector<pid_t> out;
        if (include_root) out.push_back(pid);
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }
    struct Entry { pid_t pid, ppid, pgid; };
    std::vector<Entry> table;
    each_line(ran->out, [&](std::string_view line) {
        auto fields = split_blanks(line);
        if (fields.size() != 3) return;
        auto a = parse_number(fields[0]), b = parse_number(fields[1]), c = parse_number(fields[2]);
        if (!a || !b || !c || !fits_pid(*a) || !fits_pid(*b) || !fits_pid(*c)) return;
        table.push_back({static_cast<pid_t>(*a), static_cast<pid_t>(*b), static_cast<pid_t>(*c)});
    });
    // The group led by pid is a starting point as well as pid itself, because a member whose
    // parent has exited no longer leads back to pid through its parent.
    std::set<pid_t> set;
    for (const auto& e : table)
        if (e.pgid == pid && (e.pid != pid || include_root)) set.insert(e.pid);
    if (include_root) set.insert(pid);
    set.insert(extra.begin(), extra.end());
    // Adds children until a pass finds none, as ps may list a child before its parent. From 10,
    // with 30 under 20 and 20 under 10, the first pass adds 20, the second 30, and the third ends
    // the loop.
    for (;;) {
        std::vector<pid_t> found;
        for (const auto& e : table)
            if (set.contains(e.ppid) && !set.contains(e.pid)) found.push_back(e.pid);
        if (found.empty()) break;
        set.insert(found.begin(), found.end());
    }
    // To kill, 0 means the caller's own process group; 1 is init, and this program must not signal
    // itself.
    set.erase(0);
    set.erase(1);
    set.erase(::getpid());
    return {set.begin(), set.end()};
}

std::vector<pid_t> still_running(const std::vector<pid_t>& pids) {
    if (pids.empty()) return {};
    std::string list;
    for (pid_t p : pids) {
        if (!list.empty()) list += ',';
        list += std::to_string(p);
    }
    auto ran = run_program({"ps", "-o", "pid=,stat=", "-p", list}, true);
    if (!ran) return {};
    std::vector<pid_t> out;
    each_line(ran->out, [&](std::string_view line) {
        auto fields = split_blanks(line);
        if (fields.empty()) return;
        auto p = parse_number(fields[0]);
        if (!p || !fits_pid(*p)) return;
        // A zombie has already ended and only waits for its parent to reap it, so counting it
        // would use up the whole grace time.
        if (fields.size() >= 2 && fields[1].front() == 'Z') return;
        out.push_back(static_cast<pid_t>(*p));
    });
    return out;
}

void signal_processes(std::string_view signal, const std::vector<pid_t>& pids) {
    if (pids.empty()) return;
    std::vector<std::string> argv = {"kill", "-s", std::string(signal)};
    for (pid_t p : pids) argv.push_back(std::to_string(p));
    (void)run_program(argv, false);
}

void kill_process_tree(pid_t pid, const StillOurs& still_ours, std::chrono::milliseconds grace) {
    // still_ours is asked here and again before KILL, since the root may exit during the grace
    // time and its pid pass to a stranger.
    auto targets = list_process_tree(pid, still_ours(), {});
    signal_processes("TERM", targets);
    auto deadline = std::chrono::steady_clock::now() + grace;
    auto remaining = still_running(targets);
    // Only the survivors are asked about again, so the list can only shrink; a grace of zero goes
    // straight on to KILL.
    while (!remaining.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        remaining = still_running(remaining);
    }
    bool include_root = still_ours() && std::find(remaining.begin(), remaining.end(), pid) != remaining.end();
    // Survivors are handed over by pid: once their parent has died they hang under another
    // process, and a new walk from the root could miss them. The walk itself picks up children
    // started since TERM.
    std::vector<pid_t> extra;
    for (pid_t p : remaining)
        if (p != pid) extra.push_back(p);
    signal_processes("KILL", still_running(list_process_tree(pid, include_root, extra)));
}

fs::path studio_record_path(const fs::path& session_folder) { return session_folder / ".pellora" / "studio.json"; }

std::optional<pid_t> read_studio_pid(std::string_view text) {
    auto value = core::parse_bounded_json_or_discarded(text);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto it = value.find("pid");
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    auto n = it->get<std::int64_t>();
    if (!fits_pid(n)) return std::nullopt;
    return static_cast<pid_t>(n);
}

void stop_leftover_studio(const fs::path& session_folder) {
    fs::path record = studio_record_path(session_folder);
    // Each way out removes the record, whether or not a process was stopped; a failed removal is
    // ignored.
    auto finish = [&] {
        std::error_code ignored;
        fs::remove(record, ignored);
    };
    auto text = core::read_text_file(record, core::max_json_bytes);
    if (!text) return finish();
    auto pid = read_studio_pid(*text);
    if (!pid) return finish();
    std::error_code ec;
    fs::path canonical = fs::canonical(session_folder, ec);
    if (ec) canonical = session_folder;
    std::string video = skills::lossy_utf8((canonical / "work" / "video").string());
    // The recorded pid may belong to another program by now, so its command line decides. -ww
    // keeps ps from cutting that line short, which could lose the folder path looked for below.
    auto ran = run_program({"ps", "-ww", "-o", "command=", "-p", std::to_string(*pid)}, true);
    if (!ran || !ran->success) return finish();
    std::string command = skills::lossy_utf8(ran->out);
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
    while (!command.empty() && space(command.back())) command.pop_back();
    std::size_t lead = 0;
    while (lead < command.size() && space(command[lead])) ++lead;
    command.erase(0, lead);
    if (!command.empty() && command.find("reelcraft") != std::string::npos &&
        command.find(" preview ") != std::string::npos && command.find(video) != std::string::npos)
        kill_process_tree(*pid, always_ours);
    finish();
}

}  // namespace pellora::sessions
