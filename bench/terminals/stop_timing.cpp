// How long stopping terminal agents takes, in a process that adopts orphans
// as the app does. Each shell is an interactive bash that started
// `sleep 1000 &` and `setsid sleep 1000`:
//   agent_stop     from the command to the exit being recorded (median)
//   session_close  of a session with four such shells (median)
//   left           processes of every family still running 5 s after the last stop
//
//   pellora_terminal_stop_bench [rounds]   (default 10)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "platform/processes/child_reaper.hpp"
#include "platform/event_sink.hpp"
#include "sessions/session_close.hpp"
#include "sessions/session_meta.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_family.hpp"
#include "sessions/terminals/agent_start.hpp"

namespace {

using namespace pellora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The runtime is created with an event sink; this one drops what it gets, so the timings hold no
// cost of delivering events.
class QuietSink final : public platform::EventSink {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
};

// The condition is tested before the deadline, so one that already holds returns true at once,
// even with a limit of zero. A timing that ends with this wait can be late by about one step,
// which is why the stops are polled with a step of 1 ms.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// Holds the temporary folder, the runtime working in it and the markers that find the started
// processes again, even after their session has been closed.
struct World {
    fs::path root;
    std::shared_ptr<sessions::SessionRuntime> rt;
    int sessions_made = 0;
    std::vector<std::string> markers;  // of every shell started, for the final count

    // The environment is set before the runtime is created, so the runtime and the shells it
    // starts see the temporary folders and not the home of whoever runs the bench. setenv must not
    // run beside threads that read the environment, which also asks for this order.
    explicit World(fs::path folder) : root(std::move(folder)) {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            fs::create_directories(root / name);
            ::setenv(name, (root / name).c_str(), 1);
        }
        ::setenv("SHELL", "/bin/bash", 1);
        ::setenv("HISTFILE", "", 1);
        rt = sessions::SessionRuntime::create({root / "data", std::make_shared<QuietSink>(), std::nullopt,
                                               std::string("http://127.0.0.1:9")});
        std::lock_guard lock(rt->agent_path_lock);
        rt->agent_path = "/usr/bin:/bin";
    }

    // Writes the session to disk and then enters it in the runtime's map of open sessions, because
    // the start, write, stop and close calls get just the runtime and an id to find it by.
    std::shared_ptr<sessions::OpenSession> open_session() {
        sessions::SessionMeta meta;
        meta.id = fmt_id(++sessions_made);
        meta.owner_user_id = "u1";
        meta.project_id = "p1";
        meta.name = "Bench";
        meta.created_at = meta.last_opened_at = meta.last_active_at = core::now_millis();
        fs::path folder = root / "data" / "sessions" / meta.id;
        fs::create_directories(folder / ".pellora");
        fs::create_directories(folder / "work");
        (void)sessions::write_session_json(folder, meta);
        // fs::canonical throws for a path that doesn't exist, so the folders are made above.
        auto open = std::make_shared<sessions::OpenSession>(meta.id, fs::canonical(folder), rt, rt->events, meta,
                                                            sessions::ProjectInfo{"p1", "Brand"},
                                                            std::vector<std::string>{}, std::map<std::string, int>{});
        std::lock_guard lock(rt->open_sessions_lock);
        rt->open_sessions[meta.id] = open;
        return open;
    }

    // Pads to twelve digits: 7 gives "s000000000007". An int has at most ten digits, so the count
    // of zeros can't wrap around.
    static std::string fmt_id(int n) {
        std::string digits = std::to_string(n);
        return "s" + std::string(12 - digits.size(), '0') + digits;
    }

    // A bash -i with its two children running; answers its id.
    std::optional<std::string> shell_with_children(const std::shared_ptr<sessions::OpenSession>& session) {
        auto started = sessions::agent_start_body(*rt, session->id, *sessions::decode_start_agent({{"kind", "terminal"}}));
        if (!started) return std::nullopt;
        std::string id = (*started)["id"];
        std::string marker;
        {
            // The map leads from token to agent, so the token is found by scanning the values,
            // with the lock held for the whole scan.
            std::lock_guard lock(session->agent_tokens_lock);
            for (const auto& [token, agent] : session->agent_tokens)
                if (agent == id) marker = "PELLORA_AGENT_TOKEN=" + token;
        }
        markers.push_back(marker);
        (void)sessions::agent_write_body(*rt, session->id, id, "sleep 1000 &\r");
        (void)sessions::agent_write_body(*rt, session->id, id, "setsid sleep 1000\r");
        // The three are the bash, its background sleep and the sleep under setsid. That last one
        // leaves the shell's session and process group, but it inherits the environment, so the
        // token entry still finds it. Without this wait a stop could be timed before there are
        // children to end.
        if (!wait_until([&] { return sessions::processes_with_env_entry(marker).size() >= 3; }, 10s, 10ms))
            return std::nullopt;
        return id;
    }

    std::size_t processes_left() const {
        std::size_t left = 0;
        for (const auto& marker : markers) left += sessions::processes_with_env_entry(marker).size();
        return left;
    }
};

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: ten runs answer the sixth smallest.
double median_ms(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Needs at least one value, since the minimum and maximum are dereferenced; main runs both loops
// at least once. A median equal to the goal counts as met.
void report(const char* what, const std::vector<double>& ms, double goal) {
    double median = median_ms(ms);
    std::printf("%s: median %.0f ms (min %.0f, max %.0f, %zu runs), goal <= %.0f ms: %s\n", what, median,
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), ms.size(), goal,
                median <= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    // atoi answers 0 for text that isn't a number, so such an argument gives one round and not the
    // default of ten.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Comes before the first shell, so that processes orphaned by a stop are handed to this
    // process. A failure is reported and the bench goes on.
    if (!platform::adopt_orphans()) std::fprintf(stderr, "could not become a subreaper; orphans go elsewhere\n");
    // mkdtemp writes the final name over the X's, so it needs a string it may change.
    std::string pattern = (fs::temp_directory_path() / "pellora-stop-bench-XXXXXX").string();
    World world(::mkdtemp(pattern.data()));

    std::vector<double> stops;
    auto session = world.open_session();
    for (int round = 0; round < rounds; ++round) {
        auto id = world.shell_with_children(session);
        if (!id) {
            std::fprintf(stderr, "the shell did not start its children\n");
            return 1;
        }
        // Looked up while the agent still runs; the wait below reads the exit flag through this
        // handle after the stop.
        auto live = sessions::lookup_running_agent(*session, *id).value();
        const auto began = Clock::now();
        (void)sessions::agent_stop_body(*world.rt, session->id, *id);
        // The result isn't tested: an exit not reported within 10 s still adds a run of about
        // 10,000 ms, which shows in the maximum.
        wait_until([&] { return live->exit_reported.load(); }, 10s, 1ms);
        stops.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }

    std::vector<double> closes;
    // Half the rounds, as each starts four shells: ten rounds give five closes and 20 shells, and
    // one round still gives one close.
    for (int round = 0; round < std::max(1, rounds / 2); ++round) {
        auto closing = world.open_session();
        for (int shell = 0; shell < 4; ++shell)
            if (!world.shell_with_children(closing)) {
                std::fprintf(stderr, "the shell did not start its children\n");
                return 1;
            }
        const auto began = Clock::now();
        (void)sessions::session_close_body(*world.rt, closing->id);
        closes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        // Read after the time is taken, so it costs the figure nothing. A missing exit is printed
        // but doesn't change the exit status.
        auto stored = sessions::read_session_meta(closing->folder);
        bool recorded = stored && std::all_of(stored->agents.begin(), stored->agents.end(),
                                              [](const auto& a) { return a.last_exit.has_value(); });
        if (!recorded) std::printf("session_close: an exit was not recorded in session.json\n");
    }

    std::this_thread::sleep_for(5s);
    const std::size_t left = world.processes_left();
    report("agent_stop of bash -i with 2 children", stops, 300);
    report("session_close of 4 such shells", closes, 500);
    std::printf("processes of those families running 5 s later: %zu, goal 0: %s\n", left, left == 0 ? "met" : "MISSED");
    // With an error code remove_all doesn't throw, so a failed clean-up can't replace the status
    // below, which depends on the processes left and not on missed time goals.
    std::error_code ignored;
    fs::remove_all(world.root, ignored);
    return left == 0 ? 0 : 1;
}
