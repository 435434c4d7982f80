#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace pellora::platform {

// Bytes a command answers with, kept under a one-time random id until the
// page fetches them: they never travel inside the JSON answer. An id answers
// once; one not fetched within the lifetime is dropped.
class ByteAnswers {
public:
    explicit ByteAnswers(std::chrono::milliseconds lifetime = std::chrono::seconds(60));
    ~ByteAnswers();
    ByteAnswers(const ByteAnswers&) = delete;
    ByteAnswers& operator=(const ByteAnswers&) = delete;

    // The one store of the application, shared by the router and the window.
    [[nodiscard]] static ByteAnswers& shared();

    [[nodiscard]] std::string keep(std::string bytes);
    [[nodiscard]] std::optional<std::string> take(std::string_view id);

private:
    using Clock = std::chrono::steady_clock;
    struct Kept {
        std::string bytes;
        Clock::time_point until;
    };
    void drop_expired();

    const std::chrono::milliseconds m_lifetime;
    std::mutex m_lock;
    std::condition_variable_any m_changed;
    std::map<std::string, Kept, std::less<>> m_kept;
    std::jthread m_sweeper;
};

}  // namespace pellora::platform
