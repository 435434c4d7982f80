#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What passes between a fenced line and the keeper of its fence
// (fence_gate, fence_pass): byte strings with descriptors beside them over
// unix sockets.
namespace pellora::agent::fence_wire {

// The descriptor a fenced line's shell holds its end of the gate at (high,
// so that the line's own redirections of 3 to 9 don't cover it).
inline constexpr int gate_fd = 100;
// The most a pass carries (its words and environment).
inline constexpr std::uint32_t most_bytes = 64U << 20;

// One message with `fds` beside its bytes; false where it didn't all go.
bool send_with_fds(int socket, std::string_view bytes, std::span<const int> fds);

// One read of up to `size` bytes, taking the descriptors that came with
// them (appended to `fds`) and, where the socket passes them, the sender's
// pid; -1 on failure.
ssize_t receive_with_fds(int socket, void* into, std::size_t size, std::vector<int>& fds, pid_t* sender = nullptr);

bool write_all(int fd, std::string_view bytes);
bool read_exact(int fd, void* into, std::size_t size);

// Numbers and texts laid out one after another, as both ends read them.
class Writer {
public:
    Writer& number(std::uint32_t value);
    Writer& text(std::string_view value);
    [[nodiscard]] const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : m_rest(bytes) {}
    std::optional<std::uint32_t> number();
    std::optional<std::string> text();

private:
    std::string_view m_rest;
};

}  // namespace pellora::agent::fence_wire
