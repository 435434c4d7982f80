/*
 * Types into a running agent's terminal and judges when the app may do so without mixing its text
 * with the user's. All bytes pass through write_to_agent, which notes when input came, whether a
 * line is left unsent, and the number of the write. send_to_agent_terminal and type_into_agent
 * hold agent.typing from paste to Enter and so take turns; a direct write_to_agent call does not
 * wait for them, which is why type_into_agent compares write numbers before its last key.
 */
#include "sessions/terminals/agent_typing.hpp"

#include <algorithm>
#include <thread>

#include "core/text.hpp"
#include "platform/processes/pty.hpp"
#include "sessions/terminals/terminal_reader.hpp"

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;
using Clock = LiveAgent::Clock;

// A program that has switched bracketed paste on takes line breaks between these two as text, not
// as Enter.
constexpr std::string_view paste_start = "\x1b[200~";
constexpr std::string_view paste_end = "\x1b[201~";

// Ctrl-C, line feed, carriage return and Ctrl-U: after any of them the input line counts as empty.
bool is_end_of_line(unsigned char b) { return b == 0x03 || b == 0x0A || b == 0x0D || b == 0x15; }

class NotRunningCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "pellora.terminal"; }
    std::string message(int) const override { return "the agent is not running"; }
};

// Lets a word be found in the output even where the screen breaks it over two lines.
std::string without_white_space(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

}  // namespace

std::error_code agent_not_running_error() {
    // Static because an error_code keeps only a pointer to its category.
    static const NotRunningCategory category;
    return {1, category};
}

std::expected<std::uint64_t, std::error_code> write_to_agent(LiveAgent& agent, std::string_view bytes) {
    if (!agent.running.load()) return std::unexpected(agent_not_running_error());
    {
        std::lock_guard lock(agent.last_input_lock);
        agent.last_input_at = Clock::now();
    }
    if (!bytes.empty()) {
        auto first = static_cast<unsigned char>(bytes.front());
        auto last = static_cast<unsigned char>(bytes.back());
        // A single "a" marks the line unsent, and a single Tab changes nothing. In longer input
        // the last byte decides, so "ls" marks it and "ls\r" clears it. An escape sequence such as
        // an arrow key changes nothing unless it ends a line or starts a paste.
        if (bytes.size() == 1) {
            if (first > 0x1F) agent.unsent_input.store(true);
            else if (is_end_of_line(first)) agent.unsent_input.store(false);
        } else if (first != 0x1B) {
            agent.unsent_input.store(!is_end_of_line(last));
        } else if (is_end_of_line(last)) {
            agent.unsent_input.store(false);
        } else if (bytes.starts_with(paste_start)) {
            agent.unsent_input.store(true);
        }
    }
    // The number is drawn under the same lock as the write, so numbers follow the order on the
    // terminal.
    std::lock_guard lock(agent.writer_lock);
    std::uint64_t number = agent.writes.fetch_add(1) + 1;
    if (!agent.pty) return std::unexpected(agent_not_running_error());
    if (auto written = agent.pty->write_all(bytes); !written) return std::unexpected(written.error());
    return number;
}

std::expected<bool, std::error_code> send_to_agent_terminal(LiveAgent& agent, std::string_view text) {
    return send_to_agent_terminal(agent, [&](bool) { return std::string(text); });
}

std::expected<bool, std::error_code> send_to_agent_terminal(LiveAgent& agent,
                                                            const std::function<std::string(bool paste)>& compose) {
    std::lock_guard typing(agent.typing);
    // After 45 seconds the text is typed even if the output never paused; only the end of the run
    // gives up.
    const auto deadline = Clock::now() + 45s;
    while (agent.running.load() && Clock::now() < deadline) {
        bool quiet;
        {
            std::lock_guard lock(agent.output_lock);
            auto needed = agent.bracketed_paste.load() ? 1200ms : 2500ms;
            quiet = agent.output.seen_output && Clock::now() - agent.output.last_output_at >= needed;
        }
        if (quiet) break;
        std::this_thread::sleep_for(100ms);
    }
    if (!agent.running.load()) return std::unexpected(agent_not_running_error());
    // Read once, so that the composed text, the markers and the answer agree even if the program
    // switches the mode meanwhile. Without it line breaks become spaces, as each would send a
    // part.
    bool paste = agent.bracketed_paste.load();
    std::string clean = core::sanitize_text(compose(paste), paste ? core::Newlines::Keep : core::Newlines::ToSpace);
    std::string bytes = paste ? std::string(paste_start) + clean + std::string(paste_end) : clean;
    if (auto written = write_to_agent(agent, bytes); !written) return std::unexpected(written.error());
    // Keeps the Enter apart from the text, so that the program reads it as a key of its own.
    std::this_thread::sleep_for(1s);
    if (auto written = write_to_agent(agent, "\r"); !written) return std::unexpected(written.error());
    return paste;
}

// write_to_agent stamps the app's own writes too, so they also delay the next idle moment.
bool agent_is_idle(const LiveAgent& agent) {
    const auto now = Clock::now();
    {
        std::lock_guard lock(agent.output_lock);
        if (!agent.output.seen_output || now - agent.output.last_output_at < 3s) return false;
    }
    if (!agent.running.load() || agent.unsent_input.load()) return false;
    std::lock_guard lock(agent.last_input_lock);
    return !agent.last_input_at || now - *agent.last_input_at > 2s;
}

OutputSnapshot output_snapshot(const LiveAgent& agent) {
    std::lock_guard lock(agent.output_lock);
    const auto& kept = agent.output.kept;
    return {kept.size() > kept_output_limit ? kept.substr(kept.size() - kept_output_limit) : kept, agent.output.total};
}

void type_into_agent(std::shared_ptr<OpenSession> session, std::string job_id, std::string text,
                     std::shared_ptr<LiveAgent> agent) {
    std::this_thread::sleep_for(5s);
    {
        std::lock_guard lock(session->seen_image_jobs_lock);
        if (session->seen_image_jobs.contains(job_id)) return;
    }
    const std::string clean = core::sanitize_text(text, core::Newlines::Keep);
    const auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline && agent->running.load()) {
        if (agent_is_idle(*agent)) {
            std::unique_lock typing(agent->typing);
            // Checked again because the wait for the lock may have let other typing in.
            if (agent_is_idle(*agent)) {
                if (!agent->bracketed_paste.load()) return;
                // Taken before the write, so that the echo counts as new output.
                const std::uint64_t before = output_snapshot(*agent).total;
                auto written = write_to_agent(*agent, std::string(paste_start) + clean + std::string(paste_end));
                if (!written) return;
                const std::uint64_t number = *written;
                const auto shown_by = Clock::now() + 2s;
                while (Clock::now() < shown_by) {
                    std::this_thread::sleep_for(100ms);
                    OutputSnapshot now = output_snapshot(*agent);
                    // With 1000 bytes before and 1300 now, the last 300 kept bytes are searched,
                    // or all of them if fewer are kept.
                    std::uint64_t fresh = now.total - before;
                    std::string_view after = std::string_view(now.kept).substr(
                        now.kept.size() - std::min<std::uint64_t>(fresh, now.kept.size()));
                    std::string seen = without_white_space(strip_terminal_escapes(decode_utf8_lossy(after)));
                    if (seen.find("[pellora]") != std::string::npos) {
                        std::this_thread::sleep_for(300ms);
                        // Any write since the paste, such as a user's key, has raised the count,
                        // and Enter would then send that along.
                        if (agent->writes.load() == number) (void)write_to_agent(*agent, "\r");
                        return;
                    }
                }
                // The paste did not show within two seconds, so Ctrl-U clears the line, again only
                // if nothing else was written.
                if (agent->writes.load() == number) (void)write_to_agent(*agent, "\x15");
                return;
            }
        }
        std::this_thread::sleep_for(250ms);
    }
}

}  // namespace pellora::sessions
