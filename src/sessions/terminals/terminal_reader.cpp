/*
 * Serves each started terminal run with two detached threads: one reads the pty until it ends, the
 * other polls for the child's end and carries out a stop. A piece of output goes through the paste
 * state, the kept buffer, the scrollback file and the sink, and for one kind of agent through a
 * prompt watch that may type an answer. The watcher waits briefly on a shared DoneSignal before it
 * reports the exit, to let the last output go first. The threads share ownership of the agent,
 * while the sink holds the session weakly and records the exit in its metadata.
 */
#include "sessions/terminals/terminal_reader.hpp"

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "platform/processes/pty.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_family.hpp"
#include "sessions/terminals/agent_summary.hpp"
#include "sessions/terminals/agent_typing.hpp"
#include "sessions/terminals/output_coalescer.hpp"
#include "sessions/terminals/screen_sizes.hpp"
#include "sessions/terminals/scrollback.hpp"

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view paste_on = "\x1b[?2004h";
constexpr std::string_view paste_off = "\x1b[?2004l";
// Written without spaces and in lower case because TrustWatch compares it with text reduced in
// that way.
constexpr std::string_view trust_words = "yes,itrustthisfolder";
constexpr std::string_view select_mark = "\xE2\x9D\xAF";  // ❯

// Tells the watcher that the reader is through. `done` stays true once set, so a wait that begins
// after `set` returns at once, and the predicate keeps a spurious wake-up from ending the wait
// early.
struct DoneSignal {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;

    void set() {
        {
            std::lock_guard guard(lock);
            done = true;
        }
        changed.notify_all();
    }
    void wait_for(std::chrono::milliseconds limit) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, limit, [&] { return done; });
    }
};

// The characters with Unicode's White_Space property, so padding such as a no-break space is
// dropped along with plain blanks.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character of valid text at i.
char32_t next_char(std::string_view text, std::size_t& i) {
    // The lead byte gives the length and the top bits, and each further byte adds six. For E2 9D
    // AF the value goes 0x2, 0x9D, 0x276F, and i moves on by 3. On invalid text i could step past
    // the end, so callers decode first.
    auto b = static_cast<unsigned char>(text[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return c;
}

// Runs on a thread of its own, since its sleeps would otherwise hold up the reading of output. The
// typing lock is held throughout, so other input that takes it can't land between the arrow key
// and Enter.
void answer_trust_prompt(std::shared_ptr<LiveAgent> agent, std::string answer) {
    std::lock_guard typing(agent->typing);
    std::this_thread::sleep_for(900ms);
    // A final Enter is sent apart from the keys before it: "\x1b[B\r" goes out as the arrow, a
    // pause, then "\r". A lone "\r" takes the other branch and goes whole.
    if (answer.size() > 1 && answer.back() == '\r') {
        (void)write_to_agent(*agent, std::string_view(answer).substr(0, answer.size() - 1));
        std::this_thread::sleep_for(300ms);
        (void)write_to_agent(*agent, "\r");
    } else {
        (void)write_to_agent(*agent, answer);
    }
}

void pty_output_reader(std::shared_ptr<LiveAgent> agent, std::string kind, std::unique_ptr<ScrollbackFile> scrollback,
                       std::shared_ptr<PtySink> sink, std::shared_ptr<DoneSignal> done) {
    std::optional<TrustWatch> trust;
    if (kind == "claude") trust.emplace();
    // What the scrollback file is rewritten with. The buffer may grow to twice the limit between
    // trims, so only its last kept_output_limit bytes are copied: of 1.5 MiB, the last 1 MiB. It
    // takes output_lock itself and so must not be called with that lock held.
    auto kept = [&agent] {
        std::lock_guard lock(agent->output_lock);
        const auto& k = agent->output.kept;
        return k.size() > kept_output_limit ? k.substr(k.size() - kept_output_limit) : k;
    };
    std::string buffer(16384, '\0');
    for (;;) {
        auto got = agent->pty->read(buffer.data(), buffer.size());
        // A read error and the end of the stream both finish the loop; the exit itself is the
        // watcher's to report.
        if (!got || *got == 0) break;
        std::string_view piece(buffer.data(), *got);
        update_bracketed_paste(*agent, piece);
        // Has to come before the scrollback write: a trim there rewrites the file from `kept`,
        // which must already hold this piece.
        Appended appended = append_output(*agent, piece);
        if (scrollback) {
            // A count that went down is the sign of a trim. With offset 5,000,000, a piece of
            // 1,000 bytes and a count of 1,048,576 after the trim, the file starts at stream
            // offset 3,952,424.
            const std::uint64_t before = scrollback->written_since_open();
            if (!scrollback->write(piece, kept)) scrollback.reset();
            // A trim rewrote the file with the recent output: it now starts
            // that far back from the stream's end.
            else if (agent->sizes && scrollback->written_since_open() < before)
                agent->sizes->file_starts_at(appended.offset + piece.size() - scrollback->written_since_open());
        }
        // Told after append_output has set `seen_output`, so whoever looks at the agent on this
        // event finds it set.
        if (!appended.seen_before) sink->first_output();
        sink->output(appended.offset, piece);
        if (trust) {
            // The question is only looked for in the first minute of a run; later the watch is
            // dropped and costs nothing more.
            if (LiveAgent::Clock::now() - agent->started >= 60s) {
                trust.reset();
            } else if (auto answer = trust->feed(piece)) {
                // Dropped before the answer is typed, so a redrawn question isn't answered a
                // second time.
                trust.reset();
                std::thread(answer_trust_prompt, agent, std::move(*answer)).detach();
            }
        }
    }
    // The file is let go before the signal, so once the watcher sees `done` the reader no longer
    // holds it.
    scrollback.reset();
    done->set();
}

// A run ended by a signal has no code and is no success; an exit with 3 gives code 3 and no
// success. `by_app` only says that a stop had been asked for by then, not that the stop caused the
// end.
ExitReport exit_report(const platform::ChildExit& ended, bool by_app) {
    ExitReport report;
    if (!ended.signal && ended.code) report.code = static_cast<std::uint32_t>(*ended.code);
    report.success = !ended.signal && ended.code && *ended.code == 0;
    report.by_app = by_app;
    return report;
}

// A run under our init: a stop asks the init to hang up every process of
// it and to kill the first program at the next poll; once the init's grace
// is over, the app ends what is left itself, whatever a process of the run
// did to the init (stopped or traced it, moved it between cgroups), and so
// it does when the first program ended and the init, kept from it, didn't
// tell. Once the first program has ended, the rest is the init's for what
// is left of the grace, then the app's. From the stop on, the end counts as a family
// stop under way, so that the app's exit waits for it.
void watch_isolated_child(std::shared_ptr<LiveAgent> agent, std::shared_ptr<PtySink> sink,
                          std::shared_ptr<DoneSignal> reader_done, std::shared_ptr<const AgentRun> run) {
    using Clock = std::chrono::steady_clock;
    platform::IsolatedRun& isolated = *agent->pty->isolated();
    std::shared_ptr<StopUnderWay> under_way;
    std::optional<Clock::time_point> grace_ends;
    bool first_killed = false;
    bool ended_here = false;
    std::optional<platform::ChildExit> ended;
    for (;;) {
        ended = agent->pty->try_wait();
        if (ended) break;
        // Each pass takes at most one step of the stop: hang up, then kill the first program,
        // then, at family_grace plus init_margin after the hang-up, end the rest. The flags let
        // each step happen once.
        if (agent->stop.load()) {
            if (!grace_ends) {
                under_way = stop_under_way();
                grace_ends = Clock::now() + family_grace;
                isolated.hang_up();
            } else if (!first_killed) {
                first_killed = true;
                isolated.kill_first();
            } else if (!ended_here && Clock::now() >= *grace_ends + platform::init_margin) {
                ended_here = true;
                report_held(run->about, isolated.end_now());
            }
        }
        // Shares `ended_here` with the stop above, so end_now is called at most once however the
        // two cases overlap.
        if (!ended_here && isolated.first_ended_untold()) {
            ended_here = true;
            report_held(run->about, isolated.end_now());
        }
        // The limit bounds how long a new stop request goes unnoticed.
        isolated.wait_first(100ms);
    }
    // Limited because a process left from the run can keep the pty open and the reader waiting.
    reader_done->wait_for(500ms);
    // The order matters to whoever polls these flags: `running` is already false while the sink
    // tells the exit, and `exit_reported` turns true only once the sink has returned.
    agent->running.store(false);
    sink->exited(exit_report(*ended, agent->stop.load()));
    agent->exit_reported.store(true);
    // Without a stop nothing has used up the grace, so it is given whole. After one, only the rest
    // counts, and a negative rest becomes zero in the call below.
    const auto grace_left = grace_ends ? std::chrono::duration_cast<std::chrono::milliseconds>(*grace_ends - Clock::now())
                                       : family_grace;
    finish_isolated_run(agent->pty, std::move(run), std::max(grace_left, 0ms),
                        [agent] { agent->family_stopped.store(true); }, std::move(under_way));
}

void watch_agent_child(std::shared_ptr<LiveAgent> agent, std::shared_ptr<PtySink> sink,
                       std::shared_ptr<DoneSignal> reader_done, std::shared_ptr<const AgentRun> run) {
    if (run->isolated) return watch_isolated_child(std::move(agent), std::move(sink), std::move(reader_done), std::move(run));
    // Woken as soon as the child ends, not only at the next poll.
    std::optional<platform::ProcessHandle> child;
    // When the process can't be looked up or opened, `child` stays empty and the loop falls back
    // to a plain 100 ms sleep.
    if (auto entry = platform::read_process(run->pid)) child = platform::ProcessHandle::open(*entry);
    std::optional<FamilyStop> stopping;
    bool child_killed = false;
    std::optional<platform::ChildExit> ended;
    for (;;) {
        ended = agent->pty->try_wait();
        if (ended) break;
        if (agent->stop.load()) {
            // `stopping` doubles as the mark that the hang-up was sent; the kill waits for a later
            // pass, which gives the child one poll to end by itself.
            if (!stopping) {
                stopping.emplace(run);
                stopping->hang_up();
            } else if (!child_killed) {
                // Still there one poll after the hang-up: the child itself
                // is ours until it is waited for, so KILL reaches only it.
                child_killed = true;
                (void)::kill(run->pid, SIGKILL);
            }
        }
        if (child) child->wait(100ms);
        else std::this_thread::sleep_for(100ms);
    }
    // What the run left: orphans it handed over as it ended, children forked
    // since the hang-up, or, after an end of its own, everything it started.
    if (!stopping) stopping.emplace(run);
    stopping->sweep(SIGTERM, false);
    forget_agent_run(run);

    reader_done->wait_for(500ms);
    agent->running.store(false);
    sink->exited(exit_report(*ended, agent->stop.load()));
    agent->exit_reported.store(true);

    // `family_stopped` turns true either here or in the thread below, in both cases after the exit
    // was reported.
    if (!stopping->any_running()) {
        agent->family_stopped.store(true);
        return;
    }
    // The stop's answer and the exit never wait for the grace.
    std::thread([agent, stop = std::move(*stopping)]() mutable {
        stop.finish(family_grace);
        agent->family_stopped.store(true);
    }).detach();
}

// Used from both threads: the reader delivers output and the watcher the exit. The session is
// locked anew for each event, so a closed session isn't kept alive by a run that goes on.
class TerminalPtySink final : public PtySink {
public:
    // The coalescer's callback holds `this`, so the object must stay at its address;
    // terminal_pty_sink builds it in place.
    TerminalPtySink(std::weak_ptr<OpenSession> session, std::string agent_id, std::string token)
        : m_session(std::move(session)), m_agent_id(std::move(agent_id)), m_token(std::move(token)),
          m_output([this](std::uint64_t offset, std::string_view bytes) { emit_output(offset, bytes); },
                   output_frame) {}

    // Output reaches the page merged per frame (one event costs the page a
    // whole script evaluation).
    void output(std::uint64_t offset, std::string_view bytes) override { m_output.push(offset, bytes); }

    void first_output() override {
        auto session = m_session.lock();
        if (session && agent_is_live(*session, m_agent_id)) emit_agent_changed(*session, m_agent_id);
    }

    void exited(const ExitReport& report) override {
        // The last output goes before the exit is told.
        m_output.flush();
        auto session = m_session.lock();
        if (!session) return;
        {
            // The token goes even when a newer run has taken over; only the record below is left
            // to that run.
            std::lock_guard lock(session->agent_tokens_lock);
            session->agent_tokens.erase(m_token);
        }
        // A newer run of the same agent owns the record now.
        if (agent_is_live(*session, m_agent_id)) return;
        {
            // The lock covers both the change and the save, so no other holder can alter the
            // metadata in between. It is released before the event goes out, which is sent even
            // when the agent is no longer listed.
            std::lock_guard lock(session->meta_lock);
            for (auto& agent : session->meta.agents) {
                if (agent.id != m_agent_id) continue;
                agent.last_exit = ExitInfo{report.code, report.success, report.by_app, core::now_millis()};
                save_session_meta(*session, session->meta);
                break;
            }
        }
        emit_agent_changed(*session, m_agent_id);
    }

private:
    static constexpr std::chrono::milliseconds output_frame{16};

    void emit_output(std::uint64_t offset, std::string_view bytes) {
        auto session = m_session.lock();
        if (!session || !session->events) return;
        emit_pty_output(*session->events, session->id, m_agent_id, offset, bytes);
    }

    std::weak_ptr<OpenSession> m_session;
    std::string m_agent_id;
    std::string m_token;
    // Last: its thread ends before the members it delivers through go.
    OutputCoalescer m_output;
};

}  // namespace

std::shared_ptr<PtySink> terminal_pty_sink(std::weak_ptr<OpenSession> session, std::string agent_id,
                                           std::string token) {
    return std::make_shared<TerminalPtySink>(std::move(session), std::move(agent_id), std::move(token));
}

void start_terminal_threads(std::shared_ptr<LiveAgent> agent, std::string kind,
                            std::unique_ptr<ScrollbackFile> scrollback, std::shared_ptr<PtySink> sink,
                            std::shared_ptr<const AgentRun> run) {
    auto done = std::make_shared<DoneSignal>();
    std::thread(pty_output_reader, agent, std::move(kind), std::move(scrollback), sink, done).detach();
    std::thread(watch_agent_child, agent, sink, done, std::move(run)).detach();
}

// The last switch in the piece decides: on followed by off leaves it off. A piece with neither
// leaves the state as it was.
void update_bracketed_paste(LiveAgent& agent, std::string_view piece) {
    auto on = piece.rfind(paste_on);
    auto off = piece.rfind(paste_off);
    if (on != std::string_view::npos) {
        if (off == std::string_view::npos || off < on) agent.bracketed_paste.store(true);
        else agent.bracketed_paste.store(false);
    } else if (off != std::string_view::npos) {
        agent.bracketed_paste.store(false);
    }
}

Appended append_output(LiveAgent& agent, std::string_view piece) {
    std::lock_guard lock(agent.output_lock);
    auto& out = agent.output;
    // Taken before the counters move: with a total of 100 and a piece of 20 bytes, the answer is
    // offset 100 and the total becomes 120. The total counts the whole stream, so trimming `kept`
    // doesn't lower it.
    Appended appended{out.total, out.seen_output};
    out.total += piece.size();
    out.last_output_at = LiveAgent::Clock::now();
    out.kept.append(piece);
    // Trimmed in batches so a steady stream does not move the buffer on every piece.
    if (out.kept.size() > 2 * kept_output_limit) out.kept.erase(0, out.kept.size() - kept_output_limit);
    out.seen_output = true;
    return appended;
}

void emit_pty_output(platform::EventSink& events, std::string_view session_id, std::string_view agent_id,
                     std::uint64_t offset, std::string_view bytes) {
    // The bytes travel beside the JSON and not in it: a piece may end inside a character, and JSON
    // strings need valid UTF-8.
    const nlohmann::json payload{{"sessionId", session_id}, {"agentId", agent_id}, {"at", offset}};
    events.emit_bytes("session://pty", payload, std::string(bytes));
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        // Length 0 marks a byte that can't start a character: continuation bytes, C0 and C1, and
        // F5 upwards.
        std::size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3 : (b >= 0xF0 && b < 0xF5) ? 4 : 0;
        bool ok = len > 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        // Refuses three-byte forms of characters that fit in two, and the surrogates U+D800 to
        // U+DFFF.
        if (ok && len == 3) {
            auto b1 = static_cast<unsigned char>(bytes[i + 1]);
            ok = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);
        }
        // Refuses four-byte forms of characters that fit in three, and values above U+10FFFF.
        if (ok && len == 4) {
            auto b1 = static_cast<unsigned char>(bytes[i + 1]);
            ok = !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            // Only one byte is given up, so the next is tried as a start of its own: E2 41 gives
            // U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string strip_terminal_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\x1b') {
            out += text[i++];
            continue;
        }
        // An escape character at the very end has nothing to tell its kind and is dropped.
        if (i + 1 >= text.size()) break;
        char kind = text[i + 1];
        i += 2;
        // Parameters run up to a final byte from 0x40 to 0x7E: in "\x1b[2Jhi" the J ends the
        // sequence and "hi" stays.
        if (kind == '[') {
            while (i < text.size()) {
                auto c = static_cast<unsigned char>(text[i++]);
                if (c >= 0x40 && c <= 0x7E) break;
            }
        } else if (kind == ']') {
            // Ends at BEL or at an escape with the character after it, as in ESC \. Without
            // either, the rest of the text is dropped.
            while (i < text.size()) {
                if (text[i] == '\x07') {
                    ++i;
                    break;
                }
                if (text[i] == '\x1b') {
                    i = std::min(text.size(), i + 2);
                    break;
                }
                ++i;
            }
        } else if (static_cast<unsigned char>(kind) >= 0x80) {
            // ESC and one character: skip the rest of a multi-byte character.
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

// The text gathers across calls, so a question split over several pieces is still found. Decoding
// first gives next_char the valid text it needs.
std::optional<std::string> TrustWatch::feed(std::string_view piece) {
    std::string text = strip_terminal_escapes(decode_utf8_lossy(piece));
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t c = next_char(text, i);
        if (is_white_space(c)) continue;
        if (c < 0x80) m_text += static_cast<char>(std::tolower(static_cast<int>(c)));
        else m_text.append(text, start, i - start);
    }
    if (m_text.size() > 8000) {
        // Past 8,000 bytes the last 4,000 or so are kept; the cut moves forward over continuation
        // bytes so that the text still starts at a whole character.
        std::size_t cut = m_text.size() - 4000;
        while (cut < m_text.size() && (static_cast<unsigned char>(m_text[cut]) & 0xC0) == 0x80) ++cut;
        m_text.erase(0, cut);
    }
    // The last match counts, as a redrawn menu shows the current choice. At position 0 nothing
    // stands before it to show where the mark is.
    auto p = m_text.rfind(trust_words);
    if (p == std::string::npos || p == 0) return std::nullopt;
    std::string_view before = std::string_view(m_text).substr(0, p);
    if (before.ends_with(select_mark)) return std::string("\r");
    if (before.ends_with(std::string(select_mark) + "no,exit")) return std::string("\x1b[B\r");
    return std::nullopt;
}

}  // namespace pellora::sessions
