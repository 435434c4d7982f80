#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::testing {

// An HTTP server on 127.0.0.1 that stands in for the panel endpoint or a
// provider: it answers each request with the next of its scripted answers
// (the last one again once they run out), one connection per request, and
// keeps what was asked. An answer with status 0 closes the connection
// unanswered; a delay holds the answer back.
class ScriptedServer {
public:
    struct Answer {
        int status = 200;
        nlohmann::json body;
        std::chrono::milliseconds delay{0};
    };
    struct Request {
        std::string head;  // request line and headers
        nlohmann::json body;  // null when not JSON
    };

    explicit ScriptedServer(std::vector<Answer> script) : m_script(std::move(script)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_stopped.notify_all();
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
        for (auto& answering : m_answering) answering.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    std::vector<Request> requests() const {
        std::lock_guard lock(m_lock);
        return m_requests;
    }
    std::vector<nlohmann::json> bodies() const {
        std::vector<nlohmann::json> out;
        for (const auto& request : requests()) out.push_back(request.body);
        return out;
    }

private:
    static std::string lower(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }

    void serve() {
        for (;;) {
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string raw;
            char chunk[4096];
            std::size_t need = std::string::npos;
            while (need == std::string::npos || raw.size() < need) {
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                raw.append(chunk, static_cast<std::size_t>(n));
                auto split = raw.find("\r\n\r\n");
                if (split == std::string::npos) continue;
                auto length_at = lower(raw.substr(0, split)).find("content-length:");
                need = split + 4 + (length_at == std::string::npos ? 0 : std::stoul(raw.substr(length_at + 15)));
            }
            Answer answer;
            {
                std::lock_guard lock(m_lock);
                auto split = raw.find("\r\n\r\n");
                Request request{raw.substr(0, split), nullptr};
                if (split != std::string::npos) {
                    request.body = nlohmann::json::parse(raw.substr(split + 4), nullptr, false);
                    if (request.body.is_discarded()) request.body = nullptr;
                }
                m_requests.push_back(std::move(request));
                answer = m_script[std::min(m_next++, m_script.size() - 1)];
            }
            // The answer goes out on a thread of its own, so a held-back one
            // doesn't keep the next request waiting; the server's end cuts
            // the wait short and closes the connection unanswered.
            m_answering.emplace_back([this, fd, answer] {
                {
                    std::unique_lock lock(m_lock);
                    if (m_stopped.wait_for(lock, answer.delay, [this] { return m_stop; })) {
                        ::close(fd);
                        return;
                    }
                }
                if (answer.status != 0) {
                    std::string body = answer.body.dump();
                    std::string out = "HTTP/1.1 " + std::to_string(answer.status) +
                                      " X\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                }
                ::close(fd);
            });
        }
    }

    std::vector<Answer> m_script;
    std::size_t m_next = 0;
    mutable std::mutex m_lock;
    std::vector<Request> m_requests;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    bool m_stop = false;  // under m_lock
    std::condition_variable m_stopped;
    std::thread m_thread;
    std::vector<std::thread> m_answering;  // touched by the serving thread only, then joined
};

}  // namespace pellora::testing
