// How fast the page takes the events the app hands it, in a web view with
// the app's bridge and nothing else: terminal output (base64 pieces of about
// 300 KB, as the terminal reader sends a busy terminal's frame, decoded by
// the listener as the terminal view does) and a streamed reply (256 small
// deltas per batch, as the outbox cuts a burst). One batch is with the page
// at a time, as in the app. Beside xterm.js's own write speed
// (bench/terminals/xterm), the terminal figure says how much of the page's
// time the delivery itself takes. Run under a display:
//   xvfb-run -a build/bench/desktop/pellora_delivery_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/desktop/bridge_script.hpp"
#include "sessions/terminals/terminal_reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using pellora::platform::desktop::bridge_script;
using pellora::platform::desktop::delivery_script;

constexpr const char* key = "0123456789abcdef";

// The page counts what its listeners took, so that nothing is left unread.
constexpr const char* page = R"(<!doctype html><script>
window.__taken = 0;
const take = ({ payload }) => {
  if (typeof payload.data === "string") window.__taken += Uint8Array.fromBase64(payload.data).length;
  else window.__taken += payload.delta.length;
};
__PELLORA_IPC__.listen("session://pty", take);
__PELLORA_IPC__.listen("session://agent-turn", take);
</script>)";

struct Bench {
    WebKitWebView* view = nullptr;
    int listens = 0;
    std::vector<std::string> scripts;
    std::size_t next = 0;
    Clock::time_point started;
    double seconds = 0;
};

void run_next(Bench& bench);

void on_ran(GObject* view, GAsyncResult* result, gpointer data) {
    auto& bench = *static_cast<Bench*>(data);
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error) {
        std::fprintf(stderr, "the page refused a batch: %s\n", error->message);
        std::exit(1);
    }
    run_next(bench);
}

void run_next(Bench& bench) {
    if (bench.next == bench.scripts.size()) {
        bench.seconds = std::chrono::duration<double>(Clock::now() - bench.started).count();
        gtk_main_quit();
        return;
    }
    const std::string& script = bench.scripts[bench.next++];
    webkit_web_view_evaluate_javascript(bench.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_ran, &bench);
}

// Seconds to hand the page every script, one at a time.
double hand_over(Bench& bench, std::vector<std::string> scripts) {
    bench.scripts = std::move(scripts);
    bench.next = 0;
    bench.started = Clock::now();
    run_next(bench);
    gtk_main();
    return bench.seconds;
}

long long page_count(Bench& bench, const char* expression) {
    long long value = -1;
    struct Wait {
        long long* value;
    } wait{&value};
    webkit_web_view_evaluate_javascript(
        bench.view, expression, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            if (JSCValue* got = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                *static_cast<Wait*>(data)->value = static_cast<long long>(jsc_value_to_double(got));
                g_object_unref(got);
            }
            gtk_main_quit();
        },
        &wait);
    gtk_main();
    return value;
}

std::string terminal_batch(std::size_t bytes) {
    std::string text;
    for (int n = 1; text.size() < bytes; ++n) {
        char line[32];
        std::snprintf(line, sizeof line, "line %08d\r\n", n);
        text += line;
    }
    text.resize(bytes);
    return R"([["session://pty",)" + pellora::sessions::pty_event_text("s", "a", 0, text) + "]]";
}

std::string reply_batch(int events) {
    nlohmann::json batch = nlohmann::json::array();
    for (int i = 0; i < events; ++i)
        batch.push_back({"session://agent-turn",
                         {{"sessionId", "s"}, {"agentId", "a"}, {"kind", "events"}, {"seq", i}, {"delta", "w" + std::to_string(i) + " "}}});
    return batch.dump();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    gtk_init(&argc, &argv);
    Bench bench;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge = bridge_script(key, pellora::platform::desktop::TraceFirstScript::No,
                                             pellora::platform::desktop::AutomationRun::No);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler(pellora::platform::desktop::message_handler_name);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    // The page's two listeners say they are there; every message is answered.
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                         auto& bench = *static_cast<Bench*>(data);
                         JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
                         webkit_script_message_reply_return_value(reply, answer);
                         g_object_unref(answer);
                         if (++bench.listens == 2) gtk_main_quit();
                         return TRUE;
                     }),
                     &bench);
    bench.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(bench.view, page, "http://localhost/");
    gtk_main();

    constexpr std::size_t piece = 300 * 1024;
    constexpr int pieces = 224;  // about 64 MiB
    constexpr int reply_batches = 20, per_batch = 256;
    const std::string terminal = terminal_batch(piece);
    const std::string reply = reply_batch(per_batch);
    auto copies = [](const std::string& script, int count) { return std::vector<std::string>(count, script); };

    std::vector<double> terminal_times, reply_times;
    for (int round = 0; round < rounds; ++round) {
        terminal_times.push_back(hand_over(bench, copies(delivery_script(key, terminal), pieces)));
        reply_times.push_back(hand_over(bench, copies(delivery_script(key, reply), reply_batches)));
    }
    const long long taken = page_count(bench, "window.__taken");
    long long reply_chars = 0;
    for (int i = 0; i < per_batch; ++i) reply_chars += static_cast<long long>(("w" + std::to_string(i) + " ").size());
    const long long exact =
        static_cast<long long>(rounds) * (pieces * static_cast<long long>(piece) + reply_batches * reply_chars);
    if (taken != exact) {
        std::fprintf(stderr, "the page took %lld bytes and characters, not %lld\n", taken, exact);
        return 1;
    }
    const double mib = pieces * static_cast<double>(piece) / 1e6;
    std::printf("terminal output, %d pieces of %zu KB: %.0f MB/s (median of %d rounds)\n", pieces, piece / 1024,
                mib / median(terminal_times), rounds);
    std::printf("a streamed reply, %d batches of %d deltas: %.2f ms a batch\n", reply_batches, per_batch,
                median(reply_times) * 1000 / reply_batches);
    gtk_widget_destroy(window);
    return 0;
}
