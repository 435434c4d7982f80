// channels_probe of 200 connections and 200 destinations, and a
// channels_call carrying 10 connection and 10 destination tokens, against
// gnome-keyring and the development backend. Prints milliseconds per run
// (median of the runs). Screens probe on every focus: the goal for a probe
// is under one second.
//
//   testing/keyring -- build/bench/channels/pellora_channels_bench [runs]   (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "channels/channel_call.hpp"
#include "channels/channel_probe.hpp"
#include "channels/channel_store.hpp"
#include "core/clock.hpp"
#include "core/random.hpp"
#include "platform/http/channel_transport.hpp"
#include "platform/secret_store.hpp"
#include "testing/backend/harness/dev_backend.hpp"

using namespace pellora::channels;
using Clock = std::chrono::steady_clock;

namespace {

// Times each call on its own with the steady clock, then sorts and takes the element at size / 2:
// the third smallest of 5 runs, and also of 4, where it is the upper of the two middle ones. It
// needs at least one run, since an empty vector has no element to return.
template <class Run>
double median_ms(int runs, Run run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that isn't a number, and the clamp makes that 1, so "abc" runs once;
    // the default of 5 holds only when the argument is absent.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto backend = pellora::testing::DevBackend::start();
    if (!backend) {
        std::fprintf(stderr, "development backend: %s\n", backend.error().c_str());
        return 1;
    }
    // The application holds the session bus for its life (its GApplication
    // does), and the secret store asks that connection first.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ChannelState state;
    state.api_base = (*backend)->base_url();
    // The random suffix gives each start a name of its own, so entries of another run are not
    // mixed with these.
    state.store = pellora::platform::make_keychain_store("app.pellora.channels.bench-" + pellora::core::random_hex(4));
    state.refused_path = std::filesystem::temp_directory_path() / ("channels-refused-bench-" + pellora::core::random_hex(4));
    state.transport = pellora::platform::make_post_json_bearer(std::make_shared<pellora::platform::HttpClient>());

    ChannelIds ids{"u1", {}, {}};
    for (int i = 0; i < 200; ++i) {
        std::string connection = "c" + std::to_string(i), destination = "d" + std::to_string(i);
        Connection record{1, "facebook", "access-" + connection, "refresh-" + connection, std::nullopt,
                          pellora::core::now_millis()};
        // The destination record names its connection, and both carry the same number: d7 belongs
        // to c7. The needs below rely on this pairing. The || stops at the first write refused.
        if (!save_connection(state, "u1", connection, record) ||
            !save_destination(state, "u1", destination, {1, "facebook", connection, "page-" + destination, 1})) {
            std::fprintf(stderr, "the secret store refused a write; run inside testing/keyring\n");
            return 1;
        }
        ids.connections.push_back({connection, std::nullopt});
        ids.destinations.push_back(destination);
    }
    (void)(*backend)->script({{"path", "/social/preflight"}, {"body", {{"ok", true}}}, {"times", -1}});

    double probe = median_ms(runs, [&] { (void)probe_channels(state, ids); });
    Needs needs;
    for (int i = 0; i < 10; ++i) {
        needs.connections.push_back("c" + std::to_string(i));
        needs.destinations.push_back("d" + std::to_string(i));
    }
    // A failed call is reported on stderr but its time still counts, so the figure stands for
    // working calls only when nothing was reported.
    double call = median_ms(runs, [&] {
        auto result = channel_call(state, {"POST", "/social/preflight", nullptr, "bench-bearer", needs, "u1"});
        if (!result || result->status != 200) std::fprintf(stderr, "the call failed\n");
    });
    // The Publish sheet's pattern: one account's call, and 40 of them at once.
    auto one_account = [&](int i) {
        // Account i is the pair saved above, so i has to stay below 200.
        Needs own{{"c" + std::to_string(i)}, {"d" + std::to_string(i)}};
        auto result = channel_call(state, {"POST", "/social/preflight", nullptr, "bench-bearer", own, "u1"});
        if (!result || result->status != 200) std::fprintf(stderr, "the call failed\n");
    };
    double single = median_ms(runs, [&] { one_account(0); });
    // One run spans starting 40 threads to joining the last, so it lasts as long as the slowest
    // call. Each thread takes a different account, 0 to 39, but all share one state.
    double together = median_ms(runs, [&] {
        std::vector<std::thread> calls;
        for (int i = 0; i < 40; ++i) calls.emplace_back(one_account, i);
        for (auto& call : calls) call.join();
    });
    std::printf("channels_probe 200 + 200 ids: %.1f ms (goal under 1000 ms)\n", probe);
    std::printf("channels_call with 10 + 10 needs: %.1f ms\n", call);
    std::printf("channels_call with 1 + 1 needs: %.1f ms; 40 of them at once: %.1f ms\n", single, together);

    // Kept after the timings so that removal counts in none of them; ids holds exactly the pairs
    // that were saved.
    for (const auto& ref : ids.connections) (void)forget_channel(state, "u1", ChannelKind::Connection, ref.id);
    for (const auto& id : ids.destinations) (void)forget_channel(state, "u1", ChannelKind::Destination, id);
    // g_bus_get_sync returns null when there is no session bus, and otherwise a reference that the
    // caller must release.
    if (bus != nullptr) g_object_unref(bus);
    return 0;
}
