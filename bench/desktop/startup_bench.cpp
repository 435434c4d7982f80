// Start-up and memory of the pellora executable beside a bare WebKitGTK
// window started the same way (this program re-run with --bare): the time
// from exec to the page's first script reaching native code, and the memory
// the process and its WebKit processes hold once the page has settled (they
// have been quiet for a second, and at least the given time has passed). The
// two take turns, the first of each round alternating, so that whatever else
// loads the machine weighs on both alike; each figure is a median, and each
// ratio the median of the rounds' own ratios.
//   pellora_startup_bench [rounds] [least seconds before the memory is read]
// Run it where the session has a bus (dbus-run-session), as a person's
// desktop has: without one, GLib starts a bus and the accessibility bus for
// whichever program asks first.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include "bare_window.hpp"

extern char** environ;

namespace {

constexpr double ratio_goal = 1.10;

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The processes below `pid` (itself included), from the kernel's lists of
// each thread's children.
std::vector<pid_t> process_tree(pid_t pid) {
    std::vector<pid_t> tree{pid};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(tree[i]) + "/task", error)) {
            std::ifstream children(task.path() / "children");
            for (pid_t child; children >> child;) tree.push_back(child);
        }
    }
    return tree;
}

std::string process_name(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The memory the program holds: its anonymous memory and shared memory, each
// page counted once however many of its processes map it, over the program
// and its WebKit processes. Pages of files (libraries, the executable) are
// left out: other programs on the machine share them, which makes any count
// of them swing with what else runs.
double held_mb(pid_t pid) {
    long long kb = 0;
    for (pid_t member : process_tree(pid)) {
        if (member != pid && !process_name(member).starts_with("WebKit")) continue;
        std::ifstream rollup("/proc/" + std::to_string(member) + "/smaps_rollup");
        std::string field;
        for (long long value; rollup >> field;) {
            if ((field == "Pss_Anon:" || field == "Pss_Shmem:") && rollup >> value) kb += value;
            else rollup.ignore(256, '\n');
        }
    }
    return kb / 1024.0;
}

// The processor time the program and its WebKit processes have used, in
// clock ticks.
long long used_ticks(pid_t pid) {
    long long ticks = 0;
    for (pid_t member : process_tree(pid)) {
        if (member != pid && !process_name(member).starts_with("WebKit")) continue;
        std::ifstream stat("/proc/" + std::to_string(member) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // After the name, which may hold spaces, in parentheses: utime and
        // stime are the 12th and 13th fields.
        std::size_t at = text.rfind(')');
        if (at == std::string::npos) continue;
        std::vector<std::string> fields;
        std::istringstream rest(text.substr(at + 1));
        for (std::string field; rest >> field;) fields.push_back(field);
        if (fields.size() > 12) ticks += std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
    }
    return ticks;
}

// Waits until the program has used at most 2 % of a processor over a second
// (its page drawn, its start-up work done), for at most a minute.
void wait_until_quiet(pid_t pid) {
    const long long quiet = std::max(1L, sysconf(_SC_CLK_TCK) / 50);
    for (int second = 0; second < 60; ++second) {
        const long long before = used_ticks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (used_ticks(pid) - before <= quiet) return;
    }
}

struct Run {
    double start_ms = -1;
    double memory_mb = -1;
};

// Starts the program, reads its "pellora-first-script <ns>" line, waits for
// the page to settle, reads its memory and ends it.
Run one_run(const std::vector<std::string>& argv_text, const std::vector<std::string>& extra_env, int settle_s) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> env_text = extra_env;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> env, argv;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv_text;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    long long start = monotonic_ns();
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        return {};
    }
    Run run;
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, n);
        auto at = out.find("pellora-first-script ");
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
            run.start_ms = (std::atoll(out.c_str() + at + 21) - start) / 1e6;
            break;
        }
    }
    ::close(pipe_fds[0]);
    if (run.start_ms >= 0) {
        std::this_thread::sleep_for(std::chrono::seconds(settle_s));
        wait_until_quiet(pid);
        run.memory_mb = held_mb(pid);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return run;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* what, const char* unit, const std::vector<double>& bare, const std::vector<double>& ours) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < bare.size() && i < ours.size(); ++i) ratios.push_back(ours[i] / bare[i]);
    std::sort(ratios.begin(), ratios.end());
    const double paired = median(ratios);
    std::printf("  %s: bare %.1f %s, pellora %.1f %s; ratio %.2fx (goal <= %.2fx: %s); per round %.2fx-%.2fx\n", what,
                median(bare), unit, median(ours), unit, paired, ratio_goal, paired <= ratio_goal ? "met" : "MISSED",
                ratios.front(), ratios.back());
}

int bare_main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    run_bare_window(
        "<!doctype html><html><body><script>window.webkit.messageHandlers.bare.postMessage('first')</script></body></html>",
        [](const std::string&) {
            std::printf("pellora-first-script %lld\n", monotonic_ns());
            std::fflush(stdout);
            return std::string("null");
        },
        [] { return true; });
    return 0;
}

int positive_argument(int argc, char** argv, int index, int fallback) {
    if (argc <= index) return fallback;
    int value = std::atoi(argv[index]);
    return value > 0 ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return bare_main(argc, argv);
    const int rounds = positive_argument(argc, argv, 1, 15);
    const int settle_s = positive_argument(argc, argv, 2, 2);
    auto data = std::filesystem::temp_directory_path() / ("pellora-startup-bench-" + std::to_string(::getpid()));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> bare_argv = {self, "--bare"};
    const std::vector<std::string> ours_argv = {PELLORA_EXECUTABLE};
    const std::vector<std::string> ours_env = {"PELLORA_TRACE_STARTUP=1", "PELLORA_DATA_DIR=" + data.string()};

    // A first run of each, not counted: the page cache holds both programs'
    // files afterwards, and the app's data folder exists, as on any later start.
    one_run(bare_argv, {}, 0);
    one_run(ours_argv, ours_env, 0);
    std::array<std::vector<double>, 2> start, memory;  // [0] bare, [1] pellora
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (round + turn) % 2;
            Run run = which == 0 ? one_run(bare_argv, {}, settle_s) : one_run(ours_argv, ours_env, settle_s);
            if (run.start_ms < 0) {
                std::fprintf(stderr, "the %s run did not reach its first script\n", which == 0 ? "bare" : "pellora");
                std::filesystem::remove_all(data);
                return 1;
            }
            start[which].push_back(run.start_ms);
            memory[which].push_back(run.memory_mb);
        }
    }
    std::filesystem::remove_all(data);
    std::printf("start-up and memory beside a bare WebKitGTK window: %d rounds, memory once quiet (at least %d s after the first script)\n",
                rounds, settle_s);
    report("start, exec to the page's first script", "ms", start[0], start[1]);
    report("memory, anonymous and shared, each page once", "MB", memory[0], memory[1]);
    return 0;
}
