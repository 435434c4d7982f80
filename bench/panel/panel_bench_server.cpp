// Opens one session in a temporary data folder and prints its panel
// address, an agent token and the view address of a page as one JSON line.
// Then it takes commands, one a line on standard input, and answers each
// with a JSON line:
//   close         closes the session: {"closeMs": how long the close took}
//   signin        starts a sign-in listener for the state "bench": {"port": …}
//   signin-stop   stops it: {"stopMs": …}
// It ends when standard input does.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/signin/loopback_signin.hpp"
#include "core/clock.hpp"
#include "core/random.hpp"
#include "platform/descriptor_limit.hpp"
#include "sessions/session_close.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_server.hpp"

namespace fs = std::filesystem;
using namespace pellora::sessions;

namespace {

template <class Work>
double milliseconds_of(Work work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    // Attacks hold thousands of connections open against this process.
    pellora::platform::raise_descriptor_limit();
    fs::path root = fs::temp_directory_path() / ("pellora-panel-bench-" + pellora::core::random_hex(4));
    fs::path folder = root / "sessions" / "s0123456789ab";
    fs::create_directories(folder / ".pellora");
    fs::create_directories(folder / "views");
    std::ofstream(folder / "views" / "page.html") << std::string(4096, 'x');

    SessionMeta meta;
    meta.id = "s0123456789ab";
    meta.owner_user_id = "u1";
    meta.project_id = "p1";
    meta.project_name = "Bench";
    meta.name = "Bench";
    meta.created_at = meta.last_opened_at = meta.last_active_at = pellora::core::now_millis();
    meta.agents.push_back({.id = "a1", .kind = "claude", .name = "Claude Code"});
    if (!write_session_json(folder, meta)) return 1;
    auto rt = SessionRuntime::create({root, nullptr, std::nullopt, std::nullopt});
    auto session = start_session_server(*rt, folder, meta, {}, {"p1", "Bench"}, {});
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().message.c_str());
        return 1;
    }
    const std::string token = pellora::core::random_hex(24);
    {
        std::lock_guard lock((*session)->agent_tokens_lock);
        (*session)->agent_tokens[token] = "a1";
    }
    auto addresses = (*session)->panel_addresses();
    std::cout << nlohmann::json{{"url", addresses.origin},
                                {"token", token},
                                {"page", addresses.view_base + "views/page.html"}}
              << std::endl;
    std::uint16_t signin_port = 0;
    for (std::string command; std::getline(std::cin, command);) {
        nlohmann::json answer;
        if (command == "close") {
            answer["closeMs"] = milliseconds_of([&] { close_session(*rt, meta.id); });
        } else if (command == "signin") {
            auto port = pellora::app::start_loopback_listener("bench", nullptr);
            if (port) signin_port = *port;
            answer = port ? nlohmann::json{{"port", *port}} : nlohmann::json{{"error", port.error()}};
        } else if (command == "signin-stop") {
            answer["stopMs"] = milliseconds_of([&] { pellora::app::stop_loopback_listener(signin_port); });
        } else {
            answer["error"] = "unknown command";
        }
        std::cout << answer << std::endl;
    }
    close_session(*rt, meta.id);
    fs::remove_all(root);
    return 0;
}
