// IPC round trips of the two command paths beside a bare WebKitGTK handler:
// diag_echo, answered on the main thread as it arrives, and diag_echo_pooled,
// whose body runs on the blocking pool. Each is a loop of sequential invokes
// from the page, timed on the native side as the gap between consecutive
// arrivals. The three take turns in rounds within one process and one main
// loop, so that whatever else loads the machine weighs on each alike.
//   pellora_ipc_bench [cycles] [calls per round]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
                // The ratio of each round to the bare round of its cycle.
                std::vector<double> ratios;
                for (std::size_t i = 0; i < m_round_medians[kind].size() && i < m_round_medians[Bare].size(); ++i)
                    ratios.push_back(m_round_medians[kind][i] / m_round_medians[Bare][i]);
                std::sort(ratios.begin(), ratios.end());
                const double paired = ratios[ratios.size() / 2];
                std::printf("  ratio %.2fx (goal <= %.2fx: %s); per round %.2fx-%.2fx; all gaps: median %.2fx, p95 %.2fx",
                            paired, ratio_goal, paired <= ratio_goal ? "met" : "MISSED", ratios.front(), ratios.back(),
                            f.median_ms / bare.median_ms, f.p95_ms / bare.p95_ms);
            }
            std::printf("\n");
        }
    }

private:
    void next() {
        m_arrivals.clear();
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
    const int cycles = positive_argument(argc, argv, 1, 10);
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
