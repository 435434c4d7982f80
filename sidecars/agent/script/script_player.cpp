/*
 * Plays a script on the calling thread while a detached thread reads standard input. The input
 * thread logs each line, answers commands that have an automatic result and queues the line; the
 * script thread takes queued lines by text match, keeps them by name and uses their members in
 * later output. Both work on one Shared object. The process ends from whichever thread meets a
 * reason first, without unwinding the other.
 */
#include "script/script_player.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/line_io.hpp"
#include "protocol/snapshot_line.hpp"

extern char** environ;

namespace pellora::agent {
namespace {

using nlohmann::json;

// What the input thread and the script share.
struct Shared {
    // Guards the members below except the two atomic flags, which the input thread reads before it
    // takes the lock.
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::string> unread;  // received lines no "expect" took yet
    bool input_ended = false;
    std::map<std::string, json> auto_acks;  // op → result
    std::string last_snapshot = R"({"entries":[],"run":null})";  // as the script wrote it
    long long seq = 0;
    std::atomic<bool> ignore_shutdown{false};
    std::atomic<bool> hanging{false};
};

LineWriter g_out(STDOUT_FILENO);

void append_to_log(int log_fd, std::string_view line) {
    if (log_fd < 0) return;
    std::string whole(line);
    whole.push_back('\n');
    // One write per line with O_APPEND: lines stay whole even when the
    // script's own "log" lines come from another thread.
    [[maybe_unused]] auto written = ::write(log_fd, whole.data(), whole.size());
}

// Acknowledges a command whose op has an "auto" answer; called with the lock held.
void answer_automatically(Shared& shared, const json& command) {
    // The type is tested first because get() throws on anything but a string. The command itself
    // must be an object, since value() throws on other types.
    std::string op = command.value("op", json()).is_string() ? command["op"].get<std::string>() : "";
    auto found = shared.auto_acks.find(op);
    if (found == shared.auto_acks.end()) return;
    g_out.write_line(json{{"t", "ack"}, {"id", command.value("id", json())}, {"ok", true}, {"result", found->second}}.dump());
    // The snapshot follows its acknowledgement and carries the current number without raising it.
    if (op == "snapshot") write_snapshot_line(g_out, shared.seq, "", shared.last_snapshot, "");
}

void read_input(Shared& shared, int log_fd) {
    LineReader reader(STDIN_FILENO);
    while (auto line = reader.next()) {
        // Logged before anything else, so even a "shutdown" that ends the process a few steps
        // later is in the log.
        append_to_log(log_fd, *line);
        json parsed = json::parse(*line, nullptr, false);
        // Text that isn't JSON parses to a discarded value, which fails is_object(); that test
        // must come before value().
        bool is_cmd = parsed.is_object() && parsed.value("t", json()).is_string() && parsed["t"] == "cmd";
        std::string op = is_cmd && parsed.value("op", json()).is_string() ? parsed["op"].get<std::string>() : "";
        if (is_cmd && op == "shutdown" && !shared.ignore_shutdown && !shared.hanging) std::_Exit(0);
        // One lock hold covers the answer and the queueing, so a concurrent "auto" is either in
        // place before the lookup or finds the line in the queue. No command slips between.
        std::lock_guard guard(shared.lock);
        if (is_cmd) answer_automatically(shared, parsed);
        // Queued even when already answered, so a later "expect" can still take it.
        shared.unread.push_back(std::move(*line));
        shared.arrived.notify_all();
    }
    std::lock_guard guard(shared.lock);
    // Tells expect() and run() that no more lines will come; both may be waiting on it.
    shared.input_ended = true;
    shared.arrived.notify_all();
}

std::string json_text_of(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

json environment_json() {
    json env = json::object();
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view pair(*entry);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the first "=" splits: "A=b=c" becomes "A" with the value "b=c".
        env[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
    }
    return env;
}

class Player {
public:
    Player(Shared& shared, int log_fd, std::span<char* const> args) : m_shared(shared), m_log_fd(log_fd) {
        m_argv = json::array();
        for (char* arg : args) m_argv.push_back(arg);
    }

    void run(const std::vector<std::string>& lines) {
        for (const auto& raw : lines) {
            if (raw.empty() || raw[0] == '#') continue;
            auto space = raw.find(' ');
            std::string word = raw.substr(0, space);
            std::string rest = space == std::string::npos ? "" : raw.substr(space + 1);
            // Turns exceptions such as std::stoll() on a bad number into a script failure that
            // quotes the line and exits with status 2.
            try {
                perform(word, rest);
            } catch (const std::exception& error) {
                fail(raw + ": " + error.what());
            }
        }
        std::unique_lock guard(m_shared.lock);
        // Waiting releases the lock, so the input thread goes on answering. The predicate also
        // covers an input that ended before this point.
        m_shared.arrived.wait(guard, [&] { return m_shared.input_ended; });
        std::_Exit(0);
    }

private:
    void perform(const std::string& word, const std::string& raw) {
        // Must run before any branch takes the lock: {{seq}} locks the same mutex, which isn't
        // recursive.
        std::string text = substitute(raw);
        if (word == "send") {
            g_out.write_line(text);
        } else if (word == "ready") {
            g_out.write_line(R"({"t":"ready"})");
        } else if (word == "snapshot") {
            std::lock_guard guard(m_shared.lock);
            // Without text the remembered snapshot is written again; with text, the new one is
            // checked before it replaces the old.
            if (!text.empty()) m_shared.last_snapshot = checked_object(std::move(text));
            write_snapshot_line(g_out, m_shared.seq, "", m_shared.last_snapshot, "");
        } else if (word == "ev") {
            json events = parse(text);
            if (!events.is_array()) events = json::array({events});
            std::lock_guard guard(m_shared.lock);
            // Raised before writing, so the first "ev" carries 1. Holding the lock through the
            // write keeps an automatic snapshot with the new number from going out ahead of this
            // line.
            ++m_shared.seq;
            g_out.write_line(json{{"t", "ev"}, {"seq", m_shared.seq}, {"kind", "events"}, {"events", events}}.dump());
        } else if (word == "seq") {
            std::lock_guard guard(m_shared.lock);
            m_shared.seq = std::stoll(text);
        } else if (word == "expect") {
            expect(text);
        } else if (word == "ack") {
            auto [name, result] = split_first(text);
            g_out.write_line(
                json{{"t", "ack"}, {"id", kept(name).value("id", json())}, {"ok", true}, {"result", result.empty() ? json() : parse(result)}}
                    .dump());
        } else if (word == "nack") {
            auto [name, after] = split_first(text);
            // The second split leaves the message's spaces alone: "p busy try again" gives the
            // code "busy" and the message "try again".
            auto [code, message] = split_first(after);
            g_out.write_line(json{{"t", "ack"},
                                  {"id", kept(name).value("id", json())},
                                  {"ok", false},
                                  {"error", {{"code", code}, {"message", message}}}}
                                 .dump());
        } else if (word == "req") {
            auto [id, after] = split_first(text);
            auto [op, members] = split_first(after);
            // The fixed members are set afterwards, so they win over members of the same name in
            // the script. JSON that is an array or a number makes the assignment throw, which
            // run() reports.
            json line = members.empty() ? json::object() : parse(members);
            line["t"] = "req";
            line["id"] = id;
            line["op"] = op;
            g_out.write_line(line.dump());
        } else if (word == "auto") {
            auto [op, result] = split_first(text);
            std::lock_guard guard(m_shared.lock);
            // Stored before the loop because answer_automatically() looks the result up here. A
            // command arriving meanwhile waits for the lock and is answered by the input thread.
            m_shared.auto_acks[op] = result.empty() ? json() : parse(result);
            // Commands of that op that came before this line get their answer now.
            for (const auto& line : m_shared.unread) {
                json parsed = json::parse(line, nullptr, false);
                if (parsed.is_object() && parsed.value("t", json()) == "cmd" && parsed.value("op", json()) == op)
                    answer_automatically(m_shared, parsed);
            }
        } else if (word == "stderr") {
            LineWriter(STDERR_FILENO).write_line(text);
        } else if (word == "stderr-hex") {
            LineWriter(STDERR_FILENO).write_line(from_hex(text));
        } else if (word == "log") {
            append_to_log(m_log_fd, text);
        } else if (word == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(text)));
        } else if (word == "ignore-shutdown") {
            // Read before the script starts (see play_script).
        } else if (word == "crash") {
            ::kill(::getpid(), SIGKILL);
        } else if (word == "exit") {
            std::_Exit(text.empty() ? 0 : std::stoi(text));
        } else if (word == "hang") {
            // Set before pausing, as the input thread checks it on "shutdown". The loop is needed
            // because pause() returns after a handled signal, and run() never gets to its wait for
            // the end of input.
            m_shared.hanging = true;
            for (;;) ::pause();
        } else {
            fail("unknown directive \"" + word + "\"");
        }
    }

    void expect(const std::string& text) {
        auto [name, needle] = split_first(text);
        // Held from the scan to the wait, which releases it atomically, so a line arriving after a
        // fruitless scan still wakes this thread. Each wake scans the whole queue again.
        std::unique_lock guard(m_shared.lock);
        for (;;) {
            for (auto it = m_shared.unread.begin(); it != m_shared.unread.end(); ++it) {
                // An empty needle is found in any string, so "expect p" takes the oldest line.
                if (it->find(needle) == std::string::npos) continue;
                json parsed = json::parse(*it, nullptr, false);
                // A line that isn't JSON is kept as a JSON text. It satisfies the "expect", but
                // kept() refuses it later because it isn't an object.
                m_kept[name] = parsed.is_discarded() ? json(*it) : parsed;
                m_shared.unread.erase(it);
                return;
            }
            // Checked after the scan, so lines queued before the input ended can still match.
            if (m_shared.input_ended) std::_Exit(0);
            m_shared.arrived.wait(guard);
        }
    }

    const json& kept(const std::string& name) {
        auto found = m_kept.find(name);
        if (found == m_kept.end() || !found->second.is_object()) fail("nothing kept under \"" + name + "\"");
        // fail() doesn't return, so the iterator is valid here. The reference holds until the same
        // name is kept again.
        return found->second;
    }

    std::string substitute(const std::string& text) {
        std::string out;
        std::size_t at = 0;
        for (;;) {
            auto open = text.find("{{", at);
            auto close = open == std::string::npos ? open : text.find("}}", open + 2);
            // An opening without a closing pair is copied as it stands, along with the rest of the
            // text.
            if (close == std::string::npos) {
                out.append(text, at);
                return out;
            }
            out.append(text, at, open - at);
            out += replacement(text.substr(open + 2, close - open - 2));
            // Moves past the closing braces in the source, so replaced text isn't searched for
            // further placeholders.
            at = close + 2;
        }
    }

    std::string replacement(const std::string& key) {
        if (key == "argv") return m_argv.dump();
        if (key == "env") return environment_json().dump();
        if (key == "cwd") return json(std::filesystem::current_path().string()).dump();
        if (key == "seq") {
            std::lock_guard guard(m_shared.lock);
            return std::to_string(m_shared.seq);
        }
        if (key.starts_with("pad:")) return std::string(std::stoull(key.substr(4)), 'x');
        auto dot = key.find('.');
        const json* value = &kept(key.substr(0, dot));
        // Takes one member per turn: for "p.a.b", "p" names the kept line, then "a" and "b" are
        // followed in order. A missing member gives empty text, while an unknown name stops the
        // script.
        while (dot != std::string::npos) {
            auto next = key.find('.', dot + 1);
            std::string member = key.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
            if (!value->is_object() || !value->contains(member)) return "";
            value = &(*value)[member];
            dot = next;
        }
        return json_text_of(*value);
    }

    static std::pair<std::string, std::string> split_first(const std::string& text) {
        auto space = text.find(' ');
        if (space == std::string::npos) return {text, ""};
        return {text.substr(0, space), text.substr(space + 1)};
    }

    static json parse(const std::string& text) {
        json value = json::parse(text, nullptr, false);
        if (value.is_discarded()) fail("not JSON: " + text);
        return value;
    }

    // JSON text of one object on one line, kept as written.
    static std::string checked_object(std::string text) {
        // Valid JSON that begins with "{" can only be an object. A leading space is refused.
        if (!text.starts_with('{') || !json::accept(text)) fail("not a JSON object: " + text);
        return text;
    }

    static std::string from_hex(const std::string& text) {
        std::string bytes, digits;
        for (char c : text)
            if (c != ' ') digits.push_back(c);
        // Takes digits in pairs after the spaces are gone: "e2 82" becomes "e282" and then two
        // bytes. A last digit without a partner is left out.
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        return bytes;
    }

    // A broken script is the test's mistake: say so loudly and stop.
    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "pellora-agent script: %s\n", why.c_str());
        std::_Exit(2);
    }

    Shared& m_shared;
    int m_log_fd;
    json m_argv;
    std::map<std::string, json> m_kept;
};

}  // namespace

void play_script(const std::filesystem::path& script, const std::optional<std::filesystem::path>& log,
                 std::span<char* const> args) {
    // Writing to a closed pipe then fails with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::ifstream in(script);
    if (!in) {
        std::fprintf(stderr, "pellora-agent script: can't read %s\n", script.c_str());
        std::_Exit(2);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    // A log that can't be opened also gives -1, which append_to_log() takes as no log.
    int log_fd = log ? ::open(log->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    // Static because the detached thread holds a reference to it for as long as the process runs.
    static Shared shared;
    // A script that ignores "shutdown" does so from its first moment: the
    // command may come before the script gets to that line.
    for (const auto& line : lines)
        if (line == "ignore-shutdown") shared.ignore_shutdown = true;
    std::thread(read_input, std::ref(shared), log_fd).detach();
    Player(shared, log_fd, args).run(lines);
    std::_Exit(0);
}

}  // namespace pellora::agent
