// 100,000 "ev" lines of a chat agent through the bridge (its reader, line
// parsing and hand-over) to a sink. Two agents:
//   - the scripted pellora-agent playing a script of that many "ev" lines:
//     lines per second from the first line to the last;
//   - this program as the agent, stamping each line with the monotonic
//     clock as it writes it (the scripted agent has no clock to stamp with):
//     lines per second, and the median and 99th percentile of the delay
//     from the write to the sink.
//
//   pellora_agent_bench [lines]      (default 100000)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/agent_program.hpp"
#include "sessions/chat/sidecar_bridge.hpp"

using namespace pellora;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::int64_t mono_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The agent side of the stamped run: reads the init line, says "ready",
// writes the lines and waits for its input to end.
int write_stamped_lines(std::size_t count) {
    std::string init;
    std::getline(std::cin, init);
    std::printf("{\"t\":\"ready\"}\n");
    for (std::size_t i = 1; i <= count; ++i)
        std::printf("{\"t\":\"ev\",\"seq\":%zu,\"kind\":\"events\",\"events\":[{\"type\":\"message_update\","
                    "\"delta\":\"a few words of the answer\",\"sentNs\":%lld}]}\n",
                    i, static_cast<long long>(mono_ns()));
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);)
        if (line.find("\"shutdown\"") != std::string::npos) break;
    return 0;
}

class Sink final : public sessions::AgentRequestHandler {
public:
    explicit Sink(std::size_t expected) : m_expected(expected) { delays.reserve(expected); }
    void on_agent_event(json line, std::string_view) override {
        const std::int64_t now = mono_ns();
        if (line.value("t", "") != "ev") return;
        std::lock_guard lock(m_lock);
        if (received == 0) first_ns = now;
        last_ns = now;
        if (auto& events = line["events"]; events.is_array() && !events.empty() && events[0].contains("sentNs"))
            delays.push_back(now - events[0]["sentNs"].get<std::int64_t>());
        if (++received == m_expected) m_done.notify_all();
    }
    core::CommandResult<json> handle_agent_request(std::string_view, const json&, const std::atomic<bool>&) override {
        return json(nullptr);
    }
    void on_request_cancelled(std::string_view, const json&, bool) override {}
    void on_agent_exit(std::uint64_t, providers::ChildEnd, bool) override {
        std::lock_guard lock(m_lock);
        ended = true;
        m_done.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_lock);
        m_done.wait(lock, [&] { return received == m_expected || ended; });
    }

    std::size_t received = 0;
    bool ended = false;
    std::int64_t first_ns = 0, last_ns = 0;
    std::vector<std::int64_t> delays;

private:
    std::size_t m_expected;
    std::mutex m_lock;
    std::condition_variable m_done;
};

std::shared_ptr<Sink> run(const providers::AgentSpawn& spawn, std::size_t lines) {
    auto sink = std::make_shared<Sink>(lines);
    auto bridge = sessions::SidecarBridge::start(spawn, "PELLORA_AGENT_TOKEN=bench", sessions::next_sidecar_generation(), sink,
                                                 json{{"t", "init"}});
    if (!bridge) {
        std::fprintf(stderr, "agent_bench: could not start %s: %s\n", spawn.program.c_str(), bridge.error().c_str());
        std::exit(1);
    }
    sink->wait();
    (*bridge)->shutdown();
    if (sink->received != lines) {
        std::fprintf(stderr, "agent_bench: %zu of %zu lines arrived\n", sink->received, lines);
        std::exit(1);
    }
    return sink;
}

double per_second(const Sink& sink) {
    const double seconds = double(sink.last_ns - sink.first_ns) / 1e9;
    return seconds > 0 ? double(sink.received) / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "host")
        return write_stamped_lines(std::strtoull(std::getenv("PELLORA_BENCH_LINES"), nullptr, 10));
    const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;

    const fs::path dir = fs::temp_directory_path() / ("pellora-agent-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream script(dir / "script");
        script << "ready\n";
        for (std::size_t i = 0; i < lines; ++i)
            script << "ev {\"type\":\"message_update\",\"delta\":\"a few words of the answer\"}\n";
    }
    providers::EnvPairs env = providers::agent_env_allowlist();
    env.emplace_back("PELLORA_AGENT_SCRIPT", (dir / "script").string());
    auto scripted = run({fs::path(PELLORA_BINARY_DIR) / "src" / "pellora-agent", {"host"}, env, dir, true, true}, lines);
    std::printf("scripted pellora-agent: %zu ev lines, %.0f lines/s\n", lines, per_second(*scripted));

    env = providers::agent_env_allowlist();
    env.emplace_back("PELLORA_BENCH_LINES", std::to_string(lines));
    auto stamped = run({fs::read_symlink("/proc/self/exe"), {"host"}, env, dir, true, true}, lines);
    auto& delays = stamped->delays;
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return double(delays[std::size_t(q * double(delays.size() - 1))]) / 1e3; };
    std::printf("stamped agent: %zu ev lines, %.0f lines/s, write-to-sink delay median %.1f µs, p99 %.1f µs\n", lines,
                per_second(*stamped), at(0.5), at(0.99));
    fs::remove_all(dir);
    return 0;
}
