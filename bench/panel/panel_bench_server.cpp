// Opens one session in a temporary data folder and prints its panel
// address, an agent token and the view address of a page as one JSON line;
// closes the session when standard input ends.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "sessions/session_close.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_server.hpp"

namespace fs = std::filesystem;
using namespace pellora::sessions;

int main() {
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
    std::cout << nlohmann::json{{"url", addresses.origin}, {"token", token}, {"page", addresses.view_base + "views/page.html"}}
              << std::endl;
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    close_session(*rt, meta.id);
    fs::remove_all(root);
    return 0;
}
