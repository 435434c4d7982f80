// Terminal output throughput: a child writes a known byte pattern through a
// pseudo-terminal; the output reader, the scrollback file and the terminal
// sink (session://pty events, base64) carry it to an event sink that checks
// every byte arrived, in order. Prints MB/s.
//
//   pellora_terminals_bench [MiB]        (default 200)
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/clock.hpp"
#include "platform/processes/pty.hpp"
#include "sessions/terminals/agent_family.hpp"
#include "sessions/terminals/agent_summary.hpp"
#include "sessions/terminals/scrollback.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/terminals/terminal_reader.hpp"

namespace {

using namespace pellora;

// Since 251 is prime, the pattern never lines up with power-of-two buffers: losing 4096 bytes
// shifts it by 80 (4096 % 251), which shows up as a mismatch.
unsigned char pattern_byte(std::uint64_t i) { return static_cast<unsigned char>(i % 251); }

// The child: raw output (no line-feed translation), the pattern, then exit.
int write_pattern(std::uint64_t total) {
    termios mode {};
    // Byte value 10 occurs in every period; without raw mode the terminal would send it as two
    // bytes and shift all that follows. When output isn't a terminal the call fails and nothing is
    // changed.
    if (::tcgetattr(1, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(1, TCSANOW, &mode);
    }
    // 64,256 bytes, so byte 0 of the block is right for the start of every full block.
    std::string block(251 * 256, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(pattern_byte(i));
    std::uint64_t sent = 0;
    while (sent < total) {
        // Only the last block is cut short: 200 MiB is 3,263 full blocks and one of 47,872 bytes.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - sent));
        ssize_t put = ::write(1, block.data(), n);  // the block is a whole number of pattern periods
        if (put <= 0) return 1;
        if (static_cast<std::size_t>(put) < n) {
            // Keep the pattern aligned: finish this block before the next.
            std::size_t done = static_cast<std::size_t>(put);
            while (done < n) {
                ssize_t more = ::write(1, block.data() + done, n - done);
                if (more <= 0) return 1;
                done += static_cast<std::size_t>(more);
            }
        }
        sent += n;
    }
    return 0;
}

// Checks the events against the pattern as they arrive. The counters have no lock, so main reads
// them only after the agent's exit has been reported.
class CheckingSink final : public platform::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        if (event != "session://pty") return;
        std::uint64_t at = payload["at"].get<std::uint64_t>();
        const auto& data = payload["data"].get_ref<const std::string&>();
        // Base64 decodes to at most three bytes for every four characters, so the text's own
        // length is always room enough. The buffer is kept between events to save allocations.
        m_buffer.resize(data.size());
        std::size_t len = 0;
        if (sodium_base642bin(m_buffer.data(), m_buffer.size(), data.data(), data.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0)
            m_errors++;
        // An event must start where the last one ended: at 8192 when 4096 was expected means a
        // gap, a lower value means a repeat.
        if (at != m_next) m_errors++;
        for (std::size_t i = 0; i < len; ++i)
            if (m_buffer[i] != pattern_byte(at + i)) {
                // One wrong byte is enough; stopping here counts a shifted event once instead of
                // once per byte.
                m_errors++;
                break;
            }
        // Continues from this event's own offset, so a single gap isn't counted again on every
        // later event.
        m_next = at + len;
    }
    // This is the end of the latest event, not a sum of bytes, so it proves completeness only
    // together with zero errors.
    std::uint64_t received() const { return m_next; }
    std::uint64_t errors() const { return m_errors; }

private:
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_next = 0;
    std::uint64_t m_errors = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // The program starts itself again as the writer; this branch comes first so the child does
    // none of the setup below.
    if (argc == 3 && std::string(argv[1]) == "--write") return write_pattern(std::strtoull(argv[2], nullptr, 10));
    if (sodium_init() < 0) return 1;
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const std::uint64_t total = mib * 1024 * 1024;

    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "pellora-bench-XXXXXX").string();
    fs::path folder = ::mkdtemp(pattern.data());
    fs::create_directories(folder / ".pellora");

    auto checking = std::make_shared<CheckingSink>();
    auto rt = sessions::SessionRuntime::create({folder, checking, std::nullopt, std::nullopt});
    sessions::SessionMeta meta;
    meta.id = "s000000000000";
    auto session = std::make_shared<sessions::OpenSession>(meta.id, folder, rt, checking, meta, sessions::ProjectInfo{},
                                                           std::vector<std::string>{}, std::map<std::string, int>{});

    platform::PtyCommand command{fs::read_symlink("/proc/self/exe"), {"--write", std::to_string(total)}, {}, folder};
    const auto started = std::chrono::steady_clock::now();
    // The writer may start before anything reads. The terminal holds its output and blocks it once
    // full, so the threads started below still get the first byte.
    auto run = sessions::start_agent_run(command, "");
    if (!run) {
        std::fprintf(stderr, "could not start the writer: %s\n", run.error().message().c_str());
        return 1;
    }
    auto agent = std::make_shared<sessions::LiveAgent>();
    agent->pty = run->pty;
    agent->running.store(true);
    {
        std::lock_guard lock(session->live_agents_lock);
        session->live_agents["a000000"] = agent;
    }
    sessions::start_terminal_threads(agent, "terminal", sessions::ScrollbackFile::open_fresh(folder, "a000000"),
                                     sessions::terminal_pty_sink(session, "a000000", "token"), run->run);
    // Reported once the last output has gone out (it waits per frame).
    while (!agent->exit_reported.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Covers starting the child as well as draining its output, plus up to about one 5 ms poll.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const auto scrollback = fs::file_size(folder / ".pellora" / "scrollback" / "a000000.log");
    // Both halves are needed: a lost tail gives no mismatch but a short count, while a damaged
    // byte leaves the count right. A writer that gave up early also shows as a short count.
    const bool ok = checking->received() == total && checking->errors() == 0;
    // MB here is a million bytes: 200 MiB in 2 s prints as 104.9 MB/s.
    std::printf("pty throughput: %.1f MB/s (%llu MiB in %.2f s), scrollback %llu bytes, in order: %s\n",
                static_cast<double>(total) / 1e6 / seconds, static_cast<unsigned long long>(mib), seconds,
                static_cast<unsigned long long>(scrollback), ok ? "yes" : "NO");
    if (!ok)
        std::printf("received %llu of %llu bytes, %llu errors\n", static_cast<unsigned long long>(checking->received()),
                    static_cast<unsigned long long>(total), static_cast<unsigned long long>(checking->errors()));
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
