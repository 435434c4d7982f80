#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "fixture.hpp"
#include "sessions/session_close.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_server.hpp"

namespace pellora::testing {

// A raw answer of the panel server.
struct RawAnswer {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
    std::string header(std::string_view name) const {
        std::string lower_head;
        for (char c : head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string key = "\r\n";
        for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        key += ": ";
        auto at = lower_head.find(key);
        if (at == std::string::npos) return {};
        auto start = at + key.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// Sends the bytes to 127.0.0.1:port and reads until the server closes.
inline RawAnswer raw_request(std::uint16_t port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RawAnswer answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        answer.status = -1;
        return answer;
    }
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string all;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) all.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    auto split = all.find("\r\n\r\n");
    answer.head = all.substr(0, split);
    if (split != std::string::npos) answer.body = all.substr(split + 4);
    if (all.size() > 12) answer.status = std::stoi(all.substr(9, 3));
    return answer;
}

inline std::string http_request(std::string_view method, std::string_view target, std::uint16_t port,
                                const std::map<std::string, std::string>& headers = {}, std::string_view body = {},
                                bool with_length = true) {
    std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    if (!headers.contains("Host")) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    if (with_length && (!body.empty() || method == "POST")) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// Writes a session of the project "Brand" with the command-line agent "a1"
// into the runtime's data folder and opens it through start_session_server,
// so its panel server runs.
inline std::shared_ptr<sessions::OpenSession> open_panel_session(sessions::SessionRuntime& rt,
                                                                 const std::filesystem::path& data,
                                                                 const std::string& id, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path folder = data / "sessions" / id;
    fs::create_directories(folder / ".pellora");
    fs::create_directories(folder / "views");
    fs::create_directories(folder / "work");
    sessions::SessionMeta meta;
    meta.id = id;
    meta.owner_user_id = "u1";
    meta.project_id = "p1";
    meta.project_name = "Brand";
    meta.name = name;
    meta.created_at = meta.last_opened_at = meta.last_active_at = core::now_millis();
    meta.agents.push_back({.id = "a1", .kind = "claude", .name = "Claude Code"});
    EXPECT_TRUE(sessions::write_session_json(folder, meta));
    auto opened = sessions::start_session_server(rt, folder, meta, {}, {"p1", "Brand"}, {});
    EXPECT_TRUE(opened.has_value());
    return opened ? *opened : nullptr;
}

// A data folder with one session opened through start_session_server, so
// its panel server runs; the agent "a1" holds `token`.
class ToolsWorld {
public:
    ToolsWorld() {
        data = dir.path() / "data";
        folder = data / "sessions" / "s0123456789ab";
        rt = sessions::SessionRuntime::create({data, events, std::nullopt, std::string("http://127.0.0.1:9")});
        session = open_panel_session(*rt, data, "s0123456789ab", "Launch work");
        std::lock_guard lock(session->agent_tokens_lock);
        session->agent_tokens[token] = "a1";
    }
    ~ToolsWorld() { close(); }

    void close() {
        if (closed) return;
        closed = true;
        sessions::close_session(*rt, session->id);
    }

    std::uint16_t port() const {
        auto origin = session->panel_addresses().origin;
        return static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
    }

    RawAnswer post(const nlohmann::json& body) const {
        return raw_request(port(), http_request("POST", "/api/panel", port(), {{"Authorization", "Bearer " + token}},
                                                body.dump()));
    }

    std::vector<nlohmann::json> events_named(std::string_view name) const {
        std::vector<nlohmann::json> out;
        for (const auto& [event, payload] : events->events())
            if (event == name) out.push_back(payload);
        return out;
    }

    TempDir dir;
    std::filesystem::path data, folder;
    std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
    std::shared_ptr<sessions::SessionRuntime> rt;
    std::shared_ptr<sessions::OpenSession> session;
    std::string token = std::string(48, 'c');
    bool closed = false;
};

}  // namespace pellora::testing
