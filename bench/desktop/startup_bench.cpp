// Start-up: from exec to the page's first script reaching native code, for
// the pellora executable and for a bare WebKitGTK window started the same
// way (this program re-run with --bare). Median of several runs each.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include "bare_window.hpp"

extern char** environ;

namespace {

constexpr int runs = 10;

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Starts the program, reads its "pellora-first-script <ns>" line and ends it.
double one_run(const std::vector<std::string>& argv_text, const std::vector<std::string>& extra_env) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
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
        return -1;
    }
    std::string out;
    char buffer[256];
    double result = -1;
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, n);
        auto at = out.find("pellora-first-script ");
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
            result = (std::atoll(out.c_str() + at + 21) - start) / 1e6;
            break;
        }
    }
    ::close(pipe_fds[0]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return result;
}

double median_of(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        if (double t = one_run(argv, env); t >= 0) times.push_back(t);
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return bare_main(argc, argv);
    auto data = std::filesystem::temp_directory_path() / ("pellora-startup-bench-" + std::to_string(::getpid()));
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    double bare = median_of({self, "--bare"}, {});
    double ours = median_of({PELLORA_EXECUTABLE}, {"PELLORA_TRACE_STARTUP=1", "PELLORA_DATA_DIR=" + data.string()});
    std::filesystem::remove_all(data);
    std::printf("start-up, exec to the page's first script (median of %d runs)\n", runs);
    std::printf("  bare window : %.1f ms\n", bare);
    std::printf("  pellora     : %.1f ms\n", ours);
    std::printf("  ratio       : %.2fx (target 1.1x)\n", ours / bare);
    return bare < 0 || ours < 0 ? 1 : 0;
}
