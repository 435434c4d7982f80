// Figures of an ask's history:
//  - visibility_ask_bounds of a project without asks.json, so the history is
//    rebuilt from 30 kept asks of about 2 MiB each (the interface asks for
//    the bounds on every focus of the AI answers page).
//
//   pellora_visibility_ask_bench [runs]      (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "core/clock.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/ask_history.hpp"

namespace fs = std::filesystem;

using namespace pellora::bench;

namespace {

// A kept ask of about 2 MiB: its head first, then cells with long answers.
std::string kept_ask(int i) {
    nlohmann::json cells = nlohmann::json::array();
    std::string answer(3'900, 'a');
    for (int c = 0; c < 500; ++c)
        cells.push_back({{"assistantId", "chatgpt"}, {"questionId", fmt::format("q{:08d}", c % 10)},
                         {"state", "answered"}, {"answer", answer}, {"mentioned", c % 2 == 0}});
    nlohmann::json ask = {{"askId", fmt::format("ask{:016x}", i)}, {"projectId", "p1"}, {"sessionId", fmt::format("s{}", i % 4)},
                          {"agentId", "a1"}, {"out", "/tmp/out"}, {"startedAt", pellora::core::now_millis() - i * 60'000},
                          {"settingsVersion", 1}, {"siteUrl", "https://acme.example"}, {"free", false},
                          {"cells", std::move(cells)}};
    return ask.dump();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string pattern = (fs::temp_directory_path() / "pellora-ask-bench-XXXXXX").string();
    fs::path data = ::mkdtemp(pattern.data());
    auto rt = pellora::sessions::SessionRuntime::create({data, nullptr, std::nullopt, std::nullopt});
    fs::path asks = *pellora::sessions::visibility_dir(data, "p1") / "asks";
    fs::create_directories(asks);
    std::uint64_t bytes = 0;
    for (int i = 0; i < 30; ++i) {
        std::string text = kept_ask(i);
        bytes += text.size();
        std::ofstream(asks / fmt::format("ask{:016x}.json", i), std::ios::binary) << text;
    }

    std::vector<double> times;
    std::size_t used = 0;
    for (int run = 0; run < runs; ++run) {
        times.push_back(time_ms([&] {
            used = pellora::visibility::ask_bounds(*rt, "p1", pellora::core::now_millis())["used"].get<std::size_t>();
        }));
    }
    std::printf("visibility_ask_bounds rebuilt from 30 kept asks (%.1f MiB, %zu in the day window): %.1f ms (median of %d)\n",
                static_cast<double>(bytes) / (1 << 20), used, median_ms(times), runs);
    fs::remove_all(data);
    return 0;
}
