// IPC round trip: 1,000 sequential invokes of diag_echo from the page,
// timed on the native side as the gap between consecutive arrivals, beside
// the same loop over a bare script message handler.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/managed_state.hpp"
#include "bare_window.hpp"
#include "platform/desktop/desktop_host.hpp"

namespace {

constexpr int warm_up = 50;
constexpr int measured = 1000;
constexpr int total = warm_up + measured + 1;

using Clock = std::chrono::steady_clock;

struct Figures {
    double median_ms;
    double p95_ms;
};

Figures figures(const std::vector<Clock::time_point>& arrivals) {
    std::vector<double> gaps;
    for (std::size_t i = warm_up + 1; i < arrivals.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    if (gaps.empty()) return {0, 0};
    return {gaps[gaps.size() / 2], gaps[std::min(gaps.size() - 1, gaps.size() * 95 / 100)]};
}

const char* loop_script = R"JS(
  const text = "x".repeat(64);
  for (let i = 0; i < %d; i++) await call({ text });
)JS";

std::string page(const char* call_definition) {
    char loop[256];
    std::snprintf(loop, sizeof loop, loop_script, total);
    return std::string("<!doctype html><html><body><script>(async () => {") + call_definition + loop + "})();</script></body></html>";
}

Figures measure_ours() {
    auto state = std::make_shared<pellora::app::ManagedState>();
    auto dispatcher = std::make_shared<pellora::app::IpcDispatcher>(state);
    std::vector<Clock::time_point> arrivals;
    arrivals.reserve(total);
    std::string html = page("const call = (args) => window.__PELLORA_IPC__.invoke('diag_echo', args);");
    std::shared_ptr<pellora::platform::desktop::DesktopHost> host;

    pellora::platform::desktop::HostOptions options;
    options.title = "pellora ipc bench";
    options.serve = [&](std::string_view) {
        return std::optional<pellora::platform::desktop::SchemeFile>({html, "text/html; charset=utf-8"});
    };
    options.on_message_arrival = [&] { arrivals.push_back(Clock::now()); };
    options.on_invoke = [&](std::string name, std::shared_ptr<const nlohmann::json> args,
                            pellora::platform::desktop::IpcAnswer answer) {
        bool last = static_cast<int>(arrivals.size()) >= total;
        dispatcher->dispatch({std::move(name), std::move(args), pellora::app::Payload::Json, std::move(answer)},
                             {"main", true});
        if (last) host->quit();
    };
    host = pellora::platform::desktop::DesktopHost::create(std::move(options));
    state->set_app(host);
    host->run();
    return figures(arrivals);
}

Figures measure_bare() {
    std::vector<Clock::time_point> arrivals;
    arrivals.reserve(total);
    std::string html = page(
        "const handler = window.webkit.messageHandlers.bare;"
        "const call = (args) => handler.postMessage(JSON.stringify({ name: 'echo', args }));");
    run_bare_window(
        html,
        [&](const std::string& text) {
            arrivals.push_back(Clock::now());
            auto message = nlohmann::json::parse(text);
            return nlohmann::json{{"text", message["args"]["text"]}}.dump();
        },
        [&] { return static_cast<int>(arrivals.size()) < total; });
    return figures(arrivals);
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run -a\n");
        return 1;
    }
    Figures bare = measure_bare();
    Figures ours = measure_ours();
    std::printf("ipc round trip over %d sequential calls (native arrival gaps)\n", measured);
    std::printf("  bare handler : median %.3f ms, p95 %.3f ms\n", bare.median_ms, bare.p95_ms);
    std::printf("  pellora      : median %.3f ms, p95 %.3f ms\n", ours.median_ms, ours.p95_ms);
    std::printf("  ratio        : median %.2fx, p95 %.2fx (target 1.1x)\n", ours.median_ms / bare.median_ms,
                ours.p95_ms / bare.p95_ms);
    return 0;
}
