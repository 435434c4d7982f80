#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellora::sessions {

// Hands a terminal's output on at most once per frame: pieces that wait
// while the previous delivery is on its way are merged into one (the offset
// of its first byte), so a fast program costs the page one script per frame
// instead of one per read. Order and bytes are kept exactly; contiguous
// pieces merge, others stay apart. The first piece after a quiet spell goes
// at once.
class OutputCoalescer {
public:
    using Deliver = std::function<void(std::uint64_t offset, std::string_view bytes)>;

    OutputCoalescer(Deliver deliver, std::chrono::milliseconds frame);
    // Delivers what still waits, then ends its thread.
    ~OutputCoalescer();
    OutputCoalescer(const OutputCoalescer&) = delete;
    OutputCoalescer& operator=(const OutputCoalescer&) = delete;

    void push(std::uint64_t offset, std::string_view bytes);
    // Returns once everything pushed before has been delivered.
    void flush();

private:
    struct Batch {
        std::uint64_t offset;
        std::string bytes;
    };
    void run();

    Deliver m_deliver;
    std::chrono::milliseconds m_frame;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Batch> m_waiting;
    bool m_delivering = false;
    bool m_hurry = false;
    bool m_ending = false;
    std::thread m_thread;
};

}  // namespace pellora::sessions
