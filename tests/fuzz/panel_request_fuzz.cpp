// Raw bytes on a panel server connection: every request they hold is
// answered the way the request threads answer it, over a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/clock.hpp"
#include "sessions/panel/panel_server.hpp"
#include "sessions/session_runtime.hpp"

namespace {

namespace fs = std::filesystem;

// One session for the whole run: a views folder with a page, and the agent
// "a1" holding the token written in the corpus.
pellora::sessions::PanelRoutes& routes() {
    static pellora::sessions::PanelRoutes made = [] {
        fs::path folder = fs::temp_directory_path() / ("pellora-fuzz-" + std::to_string(::getpid()));
        static struct Removed {
            fs::path path;
            ~Removed() {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        } removed{folder};
        fs::create_directories(folder / ".pellora");
        fs::create_directories(folder / "views" / "site");
        std::ofstream(folder / "views" / "site" / "index.html") << "<p>site</p>";
        std::ofstream(folder / "views" / "clip.mp4") << std::string(1000, 'v');
        pellora::sessions::SessionMeta meta;
        meta.id = "s0123456789ab";
        meta.name = "Fuzz";
        meta.agents.push_back({.id = "a1", .kind = "claude", .name = "Claude Code"});
        auto rt = pellora::sessions::SessionRuntime::create({folder / "data", nullptr, std::nullopt, std::nullopt});
        static std::shared_ptr<pellora::sessions::SessionRuntime> keep = rt;
        auto session = std::make_shared<pellora::sessions::OpenSession>(
            meta.id, fs::canonical(folder), rt, nullptr, meta, pellora::sessions::ProjectInfo{"p1", "Brand"},
            std::vector<std::string>{}, std::map<std::string, int>{});
        session->agent_tokens[std::string(48, 'a')] = "a1";
        return pellora::sessions::PanelRoutes{session, 1234, std::string(32, 'b')};
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    std::thread client([&] {
        for (std::size_t sent = 0; sent < size;) {
            ssize_t n = ::send(pair[0], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(pair[0], SHUT_WR);
        char sink[65536];
        while (::recv(pair[0], sink, sizeof sink, 0) > 0) {
        }
    });
    // The server's end is closed when the connection ends.
    pellora::sessions::serve_panel_connection(routes(), pair[1]);
    client.join();
    ::close(pair[0]);
    return 0;
}
