/*
 * Starts the agent as a child process and carries the line-based JSON talk with it.
 * AgentChild::spawn wires up the pipes and hands our ends to a shared AgentChild; from there
 * write_line sends requests, while a reader wraps stdout_fd in a RawLineReader and pulls objects
 * out with read_json_line. echo_agent_errors drains the error stream through the same line reader.
 * The input descriptor and the recorded end of the process each have their own lock, so a writer
 * stuck on a full socket doesn't hold up kill or try_wait.
 */
#include "providers/agent_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/processes/exec_strings.hpp"
#include "platform/processes/executable_path.hpp"
#include "providers/base_overrides.hpp"

namespace pellora::providers {
namespace fs = std::filesystem;

std::optional<fs::path> find_agent_sidecar() {
#ifndef PELLORA_RELEASE_BUILD
    // An override that is set but not runnable gives none instead of falling back to the program
    // beside ours, so a mistyped path can't silently start another agent. An empty value counts as
    // unset.
    if (const char* override_path = std::getenv("PELLORA_AGENT_SIDECAR"); override_path && *override_path) {
        fs::path program(override_path);
        if (core::is_runnable_file(program)) return program;
        return std::nullopt;
    }
#endif
    auto executable = platform::executable_path();
    if (!executable) return std::nullopt;
    fs::path program = executable->parent_path() / "pellora-agent";
    if (!core::is_runnable_file(program)) return std::nullopt;
    return program;
}

// Variables we don't have are left out, not passed as empty. The result becomes the child's whole
// environment, so whatever the agent needs from ours must be named here.
EnvPairs agent_env_allowlist() {
    EnvPairs pairs;
    for (const char* name : {"HOME", "PATH", "TMPDIR", "LANG", "USER", "SHELL"})
        if (const char* value = std::getenv(name)) pairs.emplace_back(name, value);
#ifndef PELLORA_RELEASE_BUILD
    // Only development and test builds ever set overrides.
    if (std::string bases = provider_base_overrides_text(); !bases.empty()) pairs.emplace_back("PELLORA_PROVIDER_BASES", bases);
    // Tests' pages are served on loopback, which web_fetch otherwise refuses.
    if (const char* loopback = std::getenv("PELLORA_WEB_FETCH_LOOPBACK")) pairs.emplace_back("PELLORA_WEB_FETCH_LOOPBACK", loopback);
    // The agent's commands get the isolation a test chose for the app's runs.
    if (const char* isolation = std::getenv("PELLORA_RUN_ISOLATION")) pairs.emplace_back("PELLORA_RUN_ISOLATION", isolation);
#endif
    return pairs;
}

namespace {

// Resets the descriptor to -1, so closing twice is harmless and can't hit a number the system has
// since given to another file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// pipe2 and socketpair fill both fields through the address of the first, so `read` must stay
// directly before `write`. The destructor closes whatever spawn hasn't handed on, on its error
// returns too.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

// A send may take only part of the bytes, so the rest is retried until nothing is left. On false,
// part of the line may already have gone out.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

ChildEnd end_of(int status) {
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
    return {false, 0};
}

}  // namespace

std::expected<std::shared_ptr<AgentChild>, std::string> AgentChild::spawn(const AgentSpawn& spawn) {
    Pipe in, out, err;
    auto make = [](Pipe& pipe) { return ::pipe2(&pipe.read, O_CLOEXEC) == 0; };
    // The input is a socket, written with MSG_NOSIGNAL: an agent that died
    // must not end us with SIGPIPE.
    auto make_socket = [](Pipe& pipe) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &pipe.read) == 0; };
    // Everything is opened close-on-exec; the child keeps only the copies that the dup2 actions
    // put on 0, 1 and 2. A leaked copy of a write end in another child would keep the stream from
    // ever ending.
    if ((spawn.pipe_stdin && !make_socket(in)) || !make(out) || (spawn.pipe_stderr && !make(err)))
        return std::unexpected(std::string(std::strerror(errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spawn.pipe_stdin) posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    if (spawn.pipe_stderr) posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (spawn.cwd) posix_spawn_file_actions_addchdir_np(&actions, spawn.cwd->c_str());

    // The agent must not inherit our blocked or ignored signals (a broken
    // pipe would then go unnoticed by it).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask and the default signals set above take effect only through these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              (spawn.own_session ? POSIX_SPAWN_SETSID : 0));

    auto argv = platform::command_line(spawn.program, spawn.args);
    auto envp = platform::environment_from(spawn.env);

    pid_t pid = -1;
    // posix_spawn returns the error number itself and doesn't promise to set errno, hence
    // strerror(failed) below.
    int failed = ::posix_spawn(&pid, spawn.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));

    // The child object now owns our three ends, and setting them to -1 keeps the Pipe destructors
    // off them. Those still close the child's ends in our process; with out.write left open here,
    // reading the output would never reach its end. An end that wasn't piped is -1 already.
    auto child = std::shared_ptr<AgentChild>(new AgentChild(pid, in.write, out.read, err.read));
    in.write = out.read = err.read = -1;
    return child;
}

AgentChild::~AgentChild() {
    close_fd(m_stdin);
    close_fd(m_stdout);
    close_fd(m_stderr);
}

void AgentChild::close_stdout() { close_fd(m_stdout); }
void AgentChild::close_stderr() { close_fd(m_stderr); }

// The compact dump escapes line feeds inside strings, so one value is exactly one line. Bytes that
// aren't UTF-8 are replaced, where the default handler would throw. The text is built before the
// lock is taken, to hold it only for the sending.
bool AgentChild::write_line(const nlohmann::json& line) {
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    std::lock_guard lock(m_stdin_lock);
    if (m_stdin < 0) return false;
    return send_all(m_stdin, text);
}

void AgentChild::close_stdin() {
    std::lock_guard lock(m_stdin_lock);
    close_fd(m_stdin);
}

// Shares its lock with try_wait, so the child can't be reaped between the check and the signal.
// After reaping, the pid may belong to an unrelated process.
void AgentChild::kill() {
    std::lock_guard lock(m_child_lock);
    if (!m_end) ::kill(m_pid, SIGKILL);
}

std::optional<ChildEnd> AgentChild::try_wait() {
    std::lock_guard lock(m_child_lock);
    if (m_end) return m_end;
    int status = 0;
    pid_t got = ::waitpid(m_pid, &status, WNOHANG);
    if (got == 0) return std::nullopt;
    // The end is kept because a child can be reaped only once; later calls get the stored value. A
    // failing waitpid is stored as an abnormal end as well, which lets wait() return and stops
    // kill() from signalling.
    m_end = got == m_pid ? end_of(status) : ChildEnd{};
    return m_end;
}

ChildEnd AgentChild::wait() {
    // Polled rather than a blocking waitpid under the lock, so that a kill
    // from another thread is never held up behind the wait.
    for (;;) {
        if (auto end = try_wait()) return *end;
        ::usleep(10'000);
    }
}

RawLineReader::RawLineReader(int fd, std::size_t buffer_size, std::size_t max_line)
    : m_fd(fd), m_buffer(buffer_size), m_max_line(max_line) {}

// Collects one line over as many reads as it takes; m_start and m_end bound the bytes still unused
// in the buffer. With a limit of 4, "abcdef\nok\n" counts one skipped line and returns "ok". An
// empty line comes back as empty text, distinct from none at the end.
std::optional<std::string> RawLineReader::next() {
    std::string line;
    bool got_any = false;
    bool too_long = false;
    for (;;) {
        if (m_start == m_end) {
            if (m_done) break;
            ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                m_done = true;
                break;
            }
            m_start = 0;
            m_end = static_cast<std::size_t>(got);
        }
        got_any = true;
        const char* begin = m_buffer.data() + m_start;
        const char* end = m_buffer.data() + m_end;
        const char* newline = std::find(begin, end, '\n');
        // Checked before appending, so the kept text never exceeds the limit. A carriage return
        // before the line feed counts towards it.
        if (!too_long && line.size() + static_cast<std::size_t>(newline - begin) > m_max_line) {
            too_long = true;
            line = std::string();
        }
        if (!too_long) line.append(begin, newline);
        m_start = static_cast<std::size_t>((newline == end ? end : newline + 1) - m_buffer.data());
        if (newline == end) continue;
        if (too_long) {
            ++m_skipped;
            too_long = false;
            // Without this reset, a stream ending right after a skipped line would yield an extra
            // empty line.
            got_any = false;
            continue;
        }
        if (line.ends_with('\r')) line.pop_back();
        return line;
    }
    if (too_long) ++m_skipped;
    // A last line without a line feed still counts: "a\nb" gives "a", then "b", then none.
    if (!got_any || too_long) return std::nullopt;
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

std::optional<nlohmann::json> read_json_line(RawLineReader& reader, std::string* written) {
    for (;;) {
        // Compared with the count after next(), so the message appears only when the count leaves
        // zero. It comes before the end check below, so an overlong last line is reported too.
        const bool told = reader.skipped_long_lines() > 0;
        auto line = reader.next();
        if (!told && reader.skipped_long_lines() > 0)
            std::fprintf(stderr, "pellora: skipped an agent's output line longer than %zu bytes\n", reader.max_line());
        if (!line) return std::nullopt;
        auto value = core::parse_bounded_json(*line);
        if (!value || !value->is_object()) continue;
        if (written) *written = std::move(*line);
        return std::move(*value);
    }
}

void echo_agent_errors(int fd, std::string_view label, const std::function<std::string(std::string)>& mask) {
    RawLineReader reader(fd, 8192);
    while (auto line = reader.next()) {
        // Cleaned before masking, so the mask is given valid UTF-8.
        std::string text = core::is_valid_utf8(*line) ? std::move(*line) : core::sanitize_text(*line, core::Newlines::Keep);
        if (mask) text = mask(std::move(text));
        std::string out = "pellora-agent[" + std::string(label) + "]: " + text + "\n";
        std::fwrite(out.data(), 1, out.size(), stderr);
    }
}

std::string line_kind(const nlohmann::json& line) {
    auto it = line.find("t");
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace pellora::providers
