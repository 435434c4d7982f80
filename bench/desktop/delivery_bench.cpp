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
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "bridge_view.hpp"

namespace {

using pellora::platform::desktop::PageEvent;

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
        std::string extensions;
    };
    const Way ways[] = {{"through the extension", PELLORA_WEB_EXTENSIONS_DIR}, {"by delivery script", ""}};
    for (const Way& way : ways) {
        pellora::testing::BridgeView view(page, 2, way.extensions);
        std::vector<double> terminal_times, reply_times;
        for (int round = 0; round < rounds; ++round) {
            terminal_times.push_back(view.hand_over({terminal}, pieces));
            reply_times.push_back(view.hand_over(reply, reply_batches));
        }
        const long long taken = std::atoll(view.page_json("window.__taken").c_str());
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
    }
    return 0;
}
