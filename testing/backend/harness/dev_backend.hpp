#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http/http_client.hpp"

namespace pellora::testing {

// The development backend as a child process of a test, on a port the system
// picks; it is killed when this goes away (or when the test process dies).
class DevBackend {
public:
    static std::expected<std::unique_ptr<DevBackend>, std::string> start();
    ~DevBackend();
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    // "http://127.0.0.1:PORT" and that followed by the path.
    [[nodiscard]] const std::string& base_url() const { return m_base_url; }
    [[nodiscard]] std::string url(std::string_view path) const { return m_base_url + std::string(path); }

    // One script object or an array of them (see testing/backend/README.md).
    [[nodiscard]] std::expected<void, std::string> script(const nlohmann::json& scripts) const;
    [[nodiscard]] std::expected<void, std::string> reset() const;
    // The requests received so far, oldest first.
    [[nodiscard]] std::expected<nlohmann::json, std::string> requests() const;

private:
    DevBackend(pid_t pid, std::string base_url) : m_pid(pid), m_base_url(std::move(base_url)) {}
    [[nodiscard]] std::expected<nlohmann::json, std::string> control(platform::HttpMethod method, std::string_view path,
                                                                     std::string_view body) const;

    pid_t m_pid;
    std::string m_base_url;
    platform::HttpClient m_client;
};

}  // namespace pellora::testing
