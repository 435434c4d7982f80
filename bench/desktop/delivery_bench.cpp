// How fast the page takes the events the app hands it, in a web view with
// the app's bridge and nothing else, by each of the app's two ways: through
// its extension in the web process, and by delivery script (the way of a
// web process without the extension). Terminal output goes in pieces of
// about 300 KB, as the terminal reader sends a busy terminal's frame, copied
// by the listener into a buffer it keeps, as the terminal view does; a
// streamed reply goes in batches of 256 small deltas, as the outbox cuts a
// burst. One batch is with the page at a time, as in the app. Beside
// xterm.js's own write speed (bench/terminals/xterm), the terminal figure
// says how much of the page's time the delivery itself takes. Run under a
// display:
//   xvfb-run -a build/bench/desktop/pellora_delivery_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/desktop/bridge_script.hpp"
#include "platform/desktop/page_delivery.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using pellora::platform::desktop::PageDelivery;
using pellora::platform::desktop::PageEvent;

constexpr const char* key = "0123456789abcdef";

// The page counts what its listeners took, so that nothing is left unread.
constexpr const char* page = R"(<!doctype html><script>
window.__taken = 0;
let kept = new Uint8Array(1 << 20);
const take = ({ payload }) => {
  const data = payload.data;
  if (typeof data === "string") window.__taken += kept.setFromBase64(data).written;
  else if (data instanceof Uint8Array) { kept.set(data); window.__taken += data.length; }
  else window.__taken += payload.delta.length;
};
__PELLORA_IPC__.listen("session://pty", take);
__PELLORA_IPC__.listen("session://agent-turn", take);
</script>)";

struct Bench {
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    std::shared_ptr<PageDelivery> delivery = std::make_shared<PageDelivery>(key);
    int listens = 0;
    std::vector<PageEvent> batch;
    int left = 0;
    Clock::time_point started;
    double seconds = 0;
};

void run_next(Bench& bench) {
    if (bench.left-- == 0) {
        bench.seconds = std::chrono::duration<double>(Clock::now() - bench.started).count();
        gtk_main_quit();
        return;
    }
    bench.delivery->deliver(bench.view, bench.batch, [&bench] { run_next(bench); });
}

// Seconds to hand the page `batch` `count` times, one at a time.
double hand_over(Bench& bench, std::vector<PageEvent> batch, int count) {
    bench.batch = std::move(batch);
    bench.left = count;
    bench.started = Clock::now();
    run_next(bench);
    gtk_main();
    return bench.seconds;
}

long long page_count(Bench& bench, const char* expression) {
    long long value = -1;
    webkit_web_view_evaluate_javascript(
        bench.view, expression, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            if (JSCValue* got = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                *static_cast<long long*>(data) = static_cast<long long>(jsc_value_to_double(got));
                g_object_unref(got);
            }
            gtk_main_quit();
        },
        &value);
    gtk_main();
    return value;
}

// A view with the bridge, its web process given the extension from
// `extensions` when there is one, showing the page once its two listeners
// are there.
void open_view(Bench& bench, const char* extensions) {
    WebKitWebContext* context = webkit_web_context_new();
    if (extensions) bench.delivery->offer_extension(context, extensions);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge = pellora::platform::desktop::bridge_script(
        key, pellora::platform::desktop::TraceFirstScript::No, pellora::platform::desktop::AutomationRun::No);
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
    bench.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    bench.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(bench.window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(bench.window), GTK_WIDGET(bench.view));
    gtk_widget_show_all(bench.window);
    // The extension serves the app's own page only.
    webkit_web_view_load_html(bench.view, page, "app://localhost/index.html");
    gtk_main();
}

PageEvent terminal_piece(std::size_t bytes) {
    std::string text;
    for (int n = 1; text.size() < bytes; ++n) {
        char line[32];
        std::snprintf(line, sizeof line, "line %08d\r\n", n);
        text += line;
    }
    text.resize(bytes);
    return *pellora::platform::desktop::page_event_with_bytes(
        "session://pty", {{"sessionId", "s"}, {"agentId", "a"}, {"at", 0}}, std::move(text));
}

std::vector<PageEvent> reply_batch(int events) {
    std::vector<PageEvent> batch;
    for (int i = 0; i < events; ++i)
        batch.push_back(*pellora::platform::desktop::page_event(
            "session://agent-turn",
            {{"sessionId", "s"}, {"agentId", "a"}, {"kind", "events"}, {"seq", i}, {"delta", "w" + std::to_string(i) + " "}}));
    return batch;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    gtk_init(&argc, &argv);

    constexpr std::size_t piece = 300 * 1024;
    constexpr int pieces = 224;  // about 64 MiB
    constexpr int reply_batches = 20, per_batch = 256;
    const PageEvent terminal = terminal_piece(piece);
    const auto reply = reply_batch(per_batch);
    long long reply_chars = 0;
    for (int i = 0; i < per_batch; ++i) reply_chars += static_cast<long long>(("w" + std::to_string(i) + " ").size());

    struct Way {
        const char* name;
        const char* extensions;
    };
    const Way ways[] = {{"through the extension", PELLORA_WEB_EXTENSIONS_DIR}, {"by delivery script", nullptr}};
    for (const Way& way : ways) {
        Bench bench;
        open_view(bench, way.extensions);
        std::vector<double> terminal_times, reply_times;
        for (int round = 0; round < rounds; ++round) {
            terminal_times.push_back(hand_over(bench, {terminal}, pieces));
            reply_times.push_back(hand_over(bench, reply, reply_batches));
        }
        const long long taken = page_count(bench, "window.__taken");
        const long long exact =
            static_cast<long long>(rounds) * (pieces * static_cast<long long>(piece) + reply_batches * reply_chars);
        if (taken != exact) {
            std::fprintf(stderr, "%s, the page took %lld bytes and characters, not %lld\n", way.name, taken, exact);
            return 1;
        }
        const double mib = pieces * static_cast<double>(piece) / 1e6;
        std::printf("%s: terminal output, %d pieces of %zu KB: %.0f MB/s; a streamed reply, %d batches of %d "
                    "deltas: %.2f ms a batch (medians of %d rounds)\n",
                    way.name, pieces, piece / 1024, mib / median(terminal_times), reply_batches, per_batch,
                    median(reply_times) * 1000 / reply_batches, rounds);
        gtk_widget_destroy(bench.window);
    }
    return 0;
}
