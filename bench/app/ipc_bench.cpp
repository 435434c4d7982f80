// IPC round trips of the two command paths beside a bare WebKitGTK handler:
// diag_echo, answered on the main thread as it arrives, and diag_echo_pooled,
// whose body runs on the blocking pool. Each is a loop of sequential invokes
// from the page, timed on the native side as the gap between consecutive
// arrivals. The three take turns in rounds within one process and one main
// loop, so that whatever else loads the machine weighs on each alike.
// Beside the times, what each call costs this process, which the load of the
// machine moves far less: processor time (all its threads, and the main
// thread's own) and wake-ups (its threads' voluntary context switches).
//   pellora_ipc_bench [cycles] [calls per round]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "app/router/dispatch.hpp"
#include "app/startup/managed_state.hpp"
#include "platform/desktop/desktop_host.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int warm_up = 20;  // first gaps of every round, left out
// The most a command path may cost beside the bare handler: the median of
// its rounds' ratios to the bare round of the same cycle.
constexpr double ratio_goal = 1.10;

enum Kind { Bare, Inline, Pooled };
constexpr std::array<const char*, 3> kind_names = {"bare handler", "inline", "pooled"};
constexpr std::array<const char*, 3> commands = {"", "diag_echo", "diag_echo_pooled"};

// What this process, and its main thread, have used so far.
struct Usage {
    double process_us = 0;
    double main_us = 0;
    long wake_ups = 0;

    static Usage now() {
        auto us = [](const rusage& r) {
            return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e6 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
        };
        rusage process{}, main{};
        getrusage(RUSAGE_SELF, &process);
        getrusage(RUSAGE_THREAD, &main);  // the rounds run on the main thread
        return {us(process), us(main), process.ru_nvcsw};
    }
};

struct Figures {
    double median_ms = 0;
    double p95_ms = 0;
};

Figures figures(std::vector<double> gaps) {
    if (gaps.empty()) return {};
    std::sort(gaps.begin(), gaps.end());
    return {gaps[gaps.size() / 2], gaps[std::min(gaps.size() - 1, gaps.size() * 95 / 100)]};
}

// Runs the rounds: bare, inline and pooled in turn, the first of each cycle
// rotating so that none always follows the same one.
class Rounds {
public:
    Rounds(int cycles, int calls) : m_calls(calls) {
        for (int c = 0; c < cycles; ++c)
            for (int k = 0; k < 3; ++k) m_schedule.push_back(static_cast<Kind>((c + k) % 3));
    }

    std::function<void(Kind kind, int calls)> start;  // asks the page of `kind` for one round
    std::function<void()> finish;

    void page_ready() {
        if (++m_ready == 2) next();
    }

    // One call of `kind` reached the native side at `at`.
    void arrived(Kind kind, Clock::time_point at) {
        if (m_index >= m_schedule.size() || kind != m_schedule[m_index]) return;
        m_arrivals.push_back(at);
        if (static_cast<int>(m_arrivals.size()) < m_calls) return;
        std::vector<double> round;
        for (std::size_t i = warm_up + 1; i < m_arrivals.size(); ++i)
            round.push_back(std::chrono::duration<double, std::milli>(m_arrivals[i] - m_arrivals[i - 1]).count());
        m_round_medians[kind].push_back(figures(round).median_ms);
        const Usage used = Usage::now();
        m_costs[kind].process_us.push_back((used.process_us - m_round_usage.process_us) / m_calls);
        m_costs[kind].main_us.push_back((used.main_us - m_round_usage.main_us) / m_calls);
        m_costs[kind].wake_ups.push_back(static_cast<double>(used.wake_ups - m_round_usage.wake_ups) / m_calls);
        m_gaps[kind].insert(m_gaps[kind].end(), round.begin(), round.end());
        ++m_index;
        // From an idle callback, so that the last reply of this round goes out first.
        g_idle_add_full(G_PRIORITY_LOW, [](gpointer self) -> gboolean {
            static_cast<Rounds*>(self)->next();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    }

    void report() const {
        std::printf("ipc round trip: %zu rounds of %d sequential calls per path (native arrival gaps)\n",
                    m_round_medians[Bare].size(), m_calls);
        Figures bare = figures(m_gaps[Bare]);
        for (Kind kind : {Bare, Inline, Pooled}) {
            Figures f = figures(m_gaps[kind]);
            std::printf("  %-13s: median %.3f ms, p95 %.3f ms", kind_names[kind], f.median_ms, f.p95_ms);
            if (kind != Bare) {
                auto ratios = paired_ratios(kind, Bare);
                const double paired = ratios[ratios.size() / 2];
                std::printf("  ratio %.2fx (goal <= %.2fx: %s); per round %.2fx-%.2fx; all gaps: median %.2fx, p95 %.2fx",
                            paired, ratio_goal, paired <= ratio_goal ? "met" : "MISSED", ratios.front(), ratios.back(),
                            f.median_ms / bare.median_ms, f.p95_ms / bare.p95_ms);
            }
            std::printf("\n");
        }
        // The bare handler's page runs in a web process of its own, and which
        // of the two web processes the machine's load weighs on more in a run
        // moves every ratio to it alike; the pooled path beside the inline
        // one shares their page and web process and leaves that out.
        auto beside_inline = paired_ratios(Pooled, Inline);
        std::printf("  pooled beside inline (same page and web process): %.2fx\n", beside_inline[beside_inline.size() / 2]);
        std::printf("per call, this process (medians of the rounds):\n");
        for (Kind kind : {Bare, Inline, Pooled}) {
            const Costs& c = m_costs[kind];
            std::printf("  %-13s: %.1f us processor time (main thread %.1f us), %.2f wake-ups\n", kind_names[kind],
                        median(c.process_us), median(c.main_us), median(c.wake_ups));
        }
    }

private:
    // The ratio of each round of `kind` to the round of `base` in its cycle, in order.
    std::vector<double> paired_ratios(Kind kind, Kind base) const {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < m_round_medians[kind].size() && i < m_round_medians[base].size(); ++i)
            ratios.push_back(m_round_medians[kind][i] / m_round_medians[base][i]);
        std::sort(ratios.begin(), ratios.end());
        return ratios;
    }

    static double median(std::vector<double> values) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    void next() {
        m_arrivals.clear();
        m_round_usage = Usage::now();
        if (m_index < m_schedule.size()) return start(m_schedule[m_index], m_calls);
        finish();
    }

    const int m_calls;
    std::vector<Kind> m_schedule;
    std::size_t m_index = 0;
    int m_ready = 0;
    std::vector<Clock::time_point> m_arrivals;
    std::array<std::vector<double>, 3> m_gaps;
    std::array<std::vector<double>, 3> m_round_medians;
    struct Costs {
        std::vector<double> process_us, main_us, wake_ups;
    };
    std::array<Costs, 3> m_costs;
    Usage m_round_usage;
};

// The comparison point: a plain window with a web view and one script
// message handler with reply, as a minimal WebKitGTK application writes it.
class BareWindow {
public:
    explicit BareWindow(Rounds& rounds) : m_rounds(rounds) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), this);
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
        m_view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(m_window), 1200, 800);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        gtk_widget_show_all(m_window);
        webkit_web_view_load_html(m_view, R"(<!doctype html><html><body><script>
  const handler = window.webkit.messageHandlers.bare;
  const text = "x".repeat(64);
  window.round = async (n) => {
    for (let i = 0; i < n; i++) await handler.postMessage(JSON.stringify({ name: "echo", args: { text } }));
  };
</script></body></html>)",
                                  "http://localhost/");
    }
    ~BareWindow() { gtk_widget_destroy(m_window); }

    void round(int calls) {
        std::string script = "round(" + std::to_string(calls) + ")";
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_FINISHED) static_cast<BareWindow*>(self)->m_rounds.page_ready();
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* self = static_cast<BareWindow*>(data);
        self->m_rounds.arrived(Bare, Clock::now());
        char* raw = jsc_value_to_string(value);
        auto message = nlohmann::json::parse(raw);
        g_free(raw);
        std::string answer = nlohmann::json{{"text", message["args"]["text"]}}.dump();
        JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), answer.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        return TRUE;
    }

    Rounds& m_rounds;
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_window = nullptr;
};

// The page of our window: one round per "bench-round" event, through the
// bridge every screen uses; a first call says that it listens.
constexpr const char* our_page = R"(<!doctype html><html><body><script>
  const ipc = window.__PELLORA_IPC__;
  const text = "x".repeat(64);
  ipc.listen("bench-round", async ({ payload }) => {
    for (let i = 0; i < payload.calls; i++) await ipc.invoke(payload.command, { text });
  }).ready.then(() => ipc.invoke("diag_echo", { text: "ready" }));
</script></body></html>)";

int positive_argument(int argc, char** argv, int index, int fallback) {
    if (argc <= index) return fallback;
    int value = std::atoi(argv[index]);
    return value > 0 ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run -a\n");
        return 1;
    }
    const int cycles = positive_argument(argc, argv, 1, 20);
    const int calls = std::max(positive_argument(argc, argv, 2, 300), warm_up + 2);
    Rounds rounds(cycles, calls);

    auto state = std::make_shared<pellora::app::ManagedState>();
    auto dispatcher = std::make_shared<pellora::app::IpcDispatcher>(state);
    std::shared_ptr<pellora::platform::desktop::DesktopHost> host;
    Clock::time_point last_arrival;
    bool listening = false;

    pellora::platform::desktop::HostOptions options;
    options.title = "pellora ipc bench";
    options.serve = [](std::string_view) {
        return std::optional<pellora::platform::desktop::SchemeFile>({our_page, "text/html; charset=utf-8"});
    };
    // Taken where the bare handler takes its own: as the message arrives.
    options.on_message_arrival = [&] { last_arrival = Clock::now(); };
    options.on_invoke = [&](std::string name, std::string args_json, pellora::platform::desktop::IpcAnswer answer) {
        if (!listening) {
            listening = true;
            rounds.page_ready();
        } else {
            rounds.arrived(name == commands[Inline] ? Inline : Pooled, last_arrival);
        }
        dispatcher->dispatch_json(std::move(name), args_json, std::move(answer), {"main", true});
    };
    host = pellora::platform::desktop::DesktopHost::create(std::move(options));
    state->set_app(host);
    BareWindow bare(rounds);

    rounds.start = [&](Kind kind, int n) {
        if (kind == Bare) return bare.round(n);
        host->emit("bench-round", nlohmann::json{{"command", commands[kind]}, {"calls", n}});
    };
    rounds.finish = [&] { host->quit(); };
    host->run();
    rounds.report();
    return 0;
}
