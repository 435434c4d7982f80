/*
 * Runs the backend's command line as a child process and turns what it prints into JSON data or an
 * error object. run_backend_cli starts the child, lets a reader thread drain its output while it
 * polls for the exit, then hands the collected text to read_cli_reply. The child's exit status
 * isn't looked at: the answer line alone decides between success and refusal. The helpers at the
 * end build the arguments, flags first and a record's id last.
 */
#include "channels/actions/backend_cli.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "platform/processes/exec_strings.hpp"
#include "sessions/process_tree.hpp"

using nlohmann::json;

namespace pellora::channels {
namespace {

// The application's own namespace of mutation ids; it never changes.
constexpr boost::uuids::uuid mutation_namespace = {
    {0x6b, 0x1f, 0x3c, 0x52, 0x9e, 0x0d, 0x4a, 0x77, 0x8c, 0x21, 0x5f, 0xd4, 0x90, 0x3e, 0xa6, 0x18}};

// What the reader thread collects; shared so that it outlives the run even
// if the reader were left behind.
struct Collected {
    std::mutex lock;
    std::string text;
};

// Owns fd and closes it at the end. End of file comes only when no process holds the pipe's write
// end any more; a signal that interrupts the read just repeats it. The lock is taken for the
// append, not during the blocking read.
void read_to_end(int fd, std::shared_ptr<Collected> out) {
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::lock_guard guard(out->lock);
        out->text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
}

struct Spawned {
    pid_t pid;
    // The pipe's read end; whoever receives it must close it, which read_to_end does.
    int output;
};

// The child in a process group of its own, its input from /dev/null, its
// output to a pipe, its error output discarded.
std::expected<Spawned, std::string> spawn_cli(const BackendCommand& command, const std::vector<std::string>& args) {
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other children started meanwhile; a stray copy of the
    // write end would hold back the reader's end of file.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    auto envp = platform::environment_from(command.env);
    auto argv = platform::command_line(command.program, args);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made as descriptor 1 doesn't carry close-on-exec, so it survives into the program
    // while the original pair closes.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!command.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir.c_str());
    // Blocked and ignored signals are inherited across exec. The child therefore gets an empty
    // mask and the default SIGPIPE, whatever this process has set for itself.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 stands for a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int failed = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);
    // The parent's write end has to be closed by now on both paths, or the reader would wait
    // forever on a pipe this process itself keeps open. posix_spawn returns the error number, so
    // errno isn't used here.
    if (failed != 0) {
        ::close(pipe_fds[0]);
        return std::unexpected(std::string(std::strerror(failed)));
    }
    return Spawned{pid, pipe_fds[0]};
}

std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\n\r\f\v");
    return text.substr(first, last - first + 1);
}

}  // namespace

json cli_error_object(std::string_view code, std::string_view message) {
    return json{{"code", code}, {"message", message}};
}

std::expected<json, json> run_backend_cli(const BackendCommand& command, const std::vector<std::string>& args,
                                          std::chrono::milliseconds time_limit) {
    auto spawned = spawn_cli(command, args);
    if (!spawned)
        return std::unexpected(cli_error_object("internal", fmt::format("Couldn’t run the pellora CLI: {}", spawned.error())));
    auto collected = std::make_shared<Collected>();
    // Reading starts before the wait: a child that prints more than the pipe holds would otherwise
    // block on its write and not exit.
    std::thread reader(read_to_end, spawned->output, collected);

    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    bool ended = false;
    while (true) {
        int status = 0;
        pid_t waited = ::waitpid(spawned->pid, &status, WNOHANG);
        if (waited == spawned->pid) {
            ended = true;
            break;
        }
        // The deadline is tested after waitpid, so a child that has already ended counts as ended
        // even when the time is up.
        if ((waited < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        // The whole group goes: a `pellora` that handed on to `pellora-cli`
        // leaves no child behind that would keep the output open.
        sessions::kill_process_tree(spawned->pid, sessions::always_ours);
        ::waitpid(spawned->pid, nullptr, 0);
        // The join comes after the kill, since the reader stops only when the write end is closed.
        reader.join();
        return std::unexpected(cli_error_object(
            "timeout", "The pellora backend didn’t answer in time. Retrying the same call is safe."));
    }
    reader.join();
    std::string output;
    {
        std::lock_guard guard(collected->lock);
        output = std::move(collected->text);
    }
    return read_cli_reply(output);
}

std::expected<json, json> read_cli_reply(std::string_view output) {
    json reply;
    std::size_t end = output.size();
    // Walks back line by line until one parses. With "log\n{"ok":true}\n" (16 characters) the
    // first piece, after the final newline, is empty; end becomes 15, the newline at 3 is found
    // next, and characters 4 to 14 are the answer.
    while (true) {
        // At 0, end - 1 would wrap round and search the whole text again, so an output that begins
        // with a newline would loop without end.
        std::size_t start = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
        std::size_t from = start == std::string_view::npos ? 0 : start + 1;
        std::string_view line = output.substr(from, end - from);
        if (line.ends_with('\r')) line.remove_suffix(1);
        json parsed = core::parse_bounded_json_or_discarded(line);
        if (!parsed.is_discarded()) {
            reply = std::move(parsed);
            break;
        }
        if (start == std::string_view::npos) break;
        end = start;
    }
    // The last line that parses is final: if it isn't an object with a boolean ok, earlier lines
    // aren't tried.
    if (reply.is_object()) {
        auto ok = reply.find("ok");
        if (ok != reply.end() && ok->is_boolean()) {
            if (ok->get<bool>()) return reply.value("data", json());
            return std::unexpected(reply.value("error", json()));
        }
    }
    return std::unexpected(cli_error_object("internal", "The pellora CLI gave no answer."));
}

sessions::ToolResult backend_error_result(const json& error) {
    auto member = [&](const char* key) -> const json* {
        if (!error.is_object()) return nullptr;
        auto it = error.find(key);
        return it == error.end() ? nullptr : &*it;
    };
    const json* code = member("code");
    const json* message = member("message");
    const json* status = member("status");
    const json* details = member("details");
    std::uint16_t http_status = 502;
    // A status of 404 is passed on; 200, or the text "404", leaves 502.
    if (status && status->is_number_integer() && *status >= 400 && *status <= 599)
        http_status = status->get<std::uint16_t>();
    return sessions::tool_error(code && code->is_string() ? code->get<std::string>() : "internal",
                                message && message->is_string() ? message->get<std::string>()
                                                                : "The pellora backend refused this.",
                                http_status, details ? *details : json());
}

std::string mutation_id(std::string_view session_id, std::string_view agent_id, std::string_view call_id,
                        std::string_view name) {
    boost::uuids::name_generator_sha1 generate(mutation_namespace);
    // The id depends on these four parts alone, so changing the format or the namespace would give
    // a retried call new ids.
    return boost::uuids::to_string(generate(fmt::format("{}/{}/{}/{}", session_id, agent_id, call_id, name)));
}

std::vector<std::string> json_string_list(const json& value) {
    std::vector<std::string> items;
    if (!value.is_array()) return items;
    for (const auto& item : value)
        if (item.is_string()) items.push_back(item.get<std::string>());
    return items;
}

std::string flag_arg(std::string_view flag, std::string_view value) { return fmt::format("--{}={}", flag, value); }

void push_flag_arg(std::vector<std::string>& args, std::string_view flag, const json& value) {
    // A missing argument, null or a number adds no flag. Trimming serves only this test; the value
    // goes on with its spaces.
    if (!value.is_string() || trim(value.get_ref<const std::string&>()).empty()) return;
    args.push_back(flag_arg(flag, value.get_ref<const std::string&>()));
}

void push_flag_args(std::vector<std::string>& args, std::string_view flag, const std::vector<std::string>& items) {
    for (const auto& item : items) args.push_back(flag_arg(flag, item));
}

// Call this after every flag is pushed: a flag behind the "--" would be read as a word.
void push_record_id(std::vector<std::string>& args, std::string_view id) {
    args.push_back("--");
    args.emplace_back(id);
}

}  // namespace pellora::channels
