// The client side of `codex app-server`: one JSON value per line over the
// child's standard input and output.
#include "providers/codex_app_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/json_helpers.hpp"
#include "core/text.hpp"
#include "platform/processes/exec_strings.hpp"
#include "providers/line_reader.hpp"

// POSIX leaves this declaration to the program; spawn_app_server copies it to build the child's
// environment.
extern char** environ;

namespace pellora::providers {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Filled by the reader thread, emptied by the client. `closed`: the reader
// ended (the child's output is gone); `dropped`: the client is gone.
struct CodexChannel {
    // Guards the queue and both flags. The reader and the client each hold a share of the channel,
    // so whichever ends first leaves it intact for the other.
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<json> messages;
    bool closed = false;
    bool dropped = false;
};

namespace {

Failure stopped_answering() { return provider_failure("unreachable", "The Codex CLI stopped answering."); }

// Runs on a detached thread and owns `output`, which it closes when the lines end or the client is
// gone.
void read_messages(int output, std::shared_ptr<CodexChannel> channel) {
    LineReader reader(output, 8192);
    while (true) {
        auto line = reader.read_trimmed_line();
        if (!line || !*line) break;
        json value = core::parse_bounded_json_or_discarded(**line);
        // A line that can't be parsed is skipped, and reading goes on with the next one.
        if (value.is_discarded()) continue;
        std::lock_guard guard(channel->lock);
        // Checked under the lock that stop_codex_app_server sets it with, so nothing is queued
        // after the queue was cleared. Leaving the loop also releases this guard, which the lock
        // taken below depends on.
        if (channel->dropped) break;
        channel->messages.push_back(std::move(value));
        channel->arrived.notify_all();
    }
    ::close(output);
    std::lock_guard guard(channel->lock);
    channel->closed = true;
    channel->arrived.notify_all();
}

// A whole line to the child's input; the input is a socket so that a child
// that died can't end us with SIGPIPE.
std::expected<void, Failure> write_message(CodexClient& client, const json& message) {
    std::string line = core::dump_json(message) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        // The input is -1 once the client was stopped or moved from.
        if (client.input < 0) return std::unexpected(stopped_answering());
        ssize_t sent = ::send(client.input, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return std::unexpected(stopped_answering());
        // A send may take only part of the line, so the loop goes on with what is left.
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// A method with an id is a request that wants an answer; a method without one is a notification,
// and an id without a method is an answer to us.
bool is_server_request(const json& message) {
    if (!message.is_object()) return false;
    auto method = message.find("method");
    auto id = message.find("id");
    return method != message.end() && method->is_string() && id != message.end() && !id->is_null();
}

bool is_answer_to(const json& message, std::uint64_t id) {
    if (!message.is_object()) return false;
    auto method = message.find("method");
    if (method != message.end() && !method->is_null()) return false;
    auto got = message.find("id");
    if (got == message.end()) return false;
    if (got->is_number_unsigned()) return got->get<std::uint64_t>() == id;
    // The sign is tested before the conversion, since a negative id would otherwise turn into a
    // huge unsigned number. Ids sent as text or fractions never match.
    if (got->is_number_integer()) return got->get<std::int64_t>() >= 0 && got->get<std::uint64_t>() == id;
    return false;
}

std::string cut_chars(std::string_view text, std::size_t count) { return core::first_chars(text, count); }

}  // namespace

// Takes over the process and the descriptor: stopping or destroying the client kills the one and
// closes the other.
CodexClient::CodexClient(pid_t child_pid, int input_fd, std::shared_ptr<CodexChannel> channel)
    : child(child_pid), input(input_fd), messages(std::move(channel)) {}

CodexClient::CodexClient(CodexClient&& other) noexcept
    : child(other.child), input(other.input), messages(std::move(other.messages)), next_id(other.next_id),
      pending(std::move(other.pending)) {
    // The emptied source is still destroyed, and with these left in place its destructor would
    // kill the child and close the socket now held by the new client.
    other.child = -1;
    other.input = -1;
}

CodexClient::~CodexClient() { stop_codex_app_server(*this); }

// Can run again on a stopped or moved-from client, because each part is reset once it is released.
void stop_codex_app_server(CodexClient& client) {
    if (client.child > 0) {
        // The child leads a process group of its own: whatever it started goes too.
        ::kill(-client.child, SIGKILL);
        ::kill(client.child, SIGKILL);
        // Collects the killed child so it doesn't stay behind as a zombie; only a wait cut short
        // by a signal is repeated.
        while (::waitpid(client.child, nullptr, 0) < 0 && errno == EINTR) {
        }
        client.child = -1;
    }
    if (client.input >= 0) {
        ::close(client.input);
        client.input = -1;
    }
    if (client.messages) {
        std::lock_guard guard(client.messages->lock);
        client.messages->dropped = true;
        client.messages->messages.clear();
    }
    // Comes after the guard's scope: this may be the last share, and dropping it then destroys the
    // mutex.
    client.messages.reset();
    client.pending.clear();
}

namespace {

// The parent's side of a started child. Whoever receives it must close both descriptors and
// collect the process.
struct Spawned {
    pid_t pid;
    int input;
    int output;
};

std::expected<Spawned, std::string> spawn_app_server(const std::filesystem::path& program, std::string_view path_text,
                                                     const std::filesystem::path& working_dir) {
    int input[2];
    int output[2];
    // In both pairs index 0 stays with the parent and index 1 goes to the child. The parent closes
    // its own index 1 after the spawn; an open write end would keep the reader from ever seeing
    // the end of the output.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return std::unexpected(std::strerror(errno));
    if (::pipe2(output, O_CLOEXEC) != 0) {
        // Saved first, because the closes below may change errno.
        std::string error = std::strerror(errno);
        ::close(input[0]);
        ::close(input[1]);
        return std::unexpected(error);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 stay open across the exec, while the originals are marked to close.
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // A signal mask survives exec, so the child is given an empty one in place of whatever this
    // thread blocks.
    posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 means a new group numbered by the child's own pid, which the kill of the negative
    // pid in stop_codex_app_server relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    // Without these flags the mask and group set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> env_text;
    // The inherited PATH is left out so that the one added below is the only one.
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("PATH=")) env_text.emplace_back(*e);
    env_text.push_back("PATH=" + std::string(path_text));
    platform::ExecStrings envp(std::move(env_text));
    std::string program_text = program.string();
    std::string argument = "app-server";
    char* argv[] = {program_text.data(), argument.data(), nullptr};

    pid_t pid = -1;
    // posix_spawn returns its error number and needn't set errno, so the message below is made
    // from the result.
    int failed = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(input[1]);
    ::close(output[1]);
    if (failed != 0) {
        ::close(input[0]);
        ::close(output[0]);
        return std::unexpected(std::strerror(failed));
    }
    return Spawned{pid, input[0], output[0]};
}

}  // namespace

std::expected<CodexClient, Failure> start_codex_app_server(const std::filesystem::path& program,
                                                           std::string_view path_text,
                                                           const std::filesystem::path& working_dir) {
    auto spawned = spawn_app_server(program, path_text, working_dir);
    if (!spawned)
        return std::unexpected(
            provider_failure("unreachable", fmt::format("Couldn’t start the Codex CLI ({}).", spawned.error())));
    auto channel = std::make_shared<CodexChannel>();
    // From here the client owns the child and its input, so every early return stops the child.
    // The output isn't the client's: it passes to the reader thread, or is closed below if that
    // thread can't start.
    CodexClient client(spawned->pid, spawned->input, channel);
    try {
        std::thread(read_messages, spawned->output, channel).detach();
    } catch (const std::system_error& error) {
        ::close(spawned->output);
        return std::unexpected(
            provider_failure("unreachable", fmt::format("Couldn’t start the Codex CLI ({}).", error.what())));
    }
    json params = {{"capabilities", nullptr},
                   {"clientInfo", {{"name", "pellora"}, {"title", "pellora"}, {"version", "0.1.0"}}}};
    // The order is fixed: ask, wait for the answer, then send "initialized", which has no id and
    // so expects no answer.
    if (auto initialized = codex_rpc(client, "initialize", params, std::chrono::seconds(20)); !initialized)
        return std::unexpected(initialized.error());  // the client's destructor stops the child
    if (auto sent = write_message(client, json{{"method", "initialized"}}); !sent)
        return std::unexpected(sent.error());
    return client;
}

// Gives a message, an empty optional when the limit passes, or a failure once the output has ended
// or the client was stopped. The limit starts anew after each refused request.
std::expected<std::optional<json>, Failure> codex_receive(CodexClient& client, std::chrono::milliseconds limit) {
    if (!client.messages) return std::unexpected(stopped_answering());
    while (true) {
        json message;
        {
            std::unique_lock guard(client.messages->lock);
            auto& channel = *client.messages;
            if (!channel.arrived.wait_for(guard, limit, [&] { return !channel.messages.empty() || channel.closed; }))
                return std::optional<json>();
            // The end of the output counts only when the queue is empty, so messages read before
            // it are still delivered.
            if (channel.messages.empty()) return std::unexpected(stopped_answering());
            message = std::move(channel.messages.front());
            channel.messages.pop_front();
        }
        // The lock is already released here, so a slow write of the refusal doesn't hold up the
        // reader.
        if (!is_server_request(message)) return std::optional<json>(std::move(message));
        // The app server must never wait on us: refuse what it asks at once.
        json refusal = {{"error", {{"code", -32601}, {"message", "pellora doesn't handle this request."}}},
                        {"id", message["id"]}};
        if (auto sent = write_message(client, refusal); !sent) return std::unexpected(sent.error());
    }
}

CodexResult codex_rpc(CodexClient& client, std::string_view method, const json& params, std::chrono::seconds limit) {
    std::uint64_t id = client.next_id++;
    if (auto sent = write_message(client, json{{"id", id}, {"method", method}, {"params", params}}); !sent)
        return std::unexpected(sent.error());
    // Set once, so unrelated messages don't extend the wait: with a 20-second limit, one arriving
    // after 5 seconds leaves about 15 for the next.
    auto deadline = Clock::now() + limit;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::unexpected(
                provider_failure("unreachable", fmt::format("The Codex CLI didn’t answer {} in time.", method)));
        auto received = codex_receive(client, left);
        if (!received) return std::unexpected(received.error());
        // Nothing arrived in the time left; the check at the top of the loop then reports the
        // timeout.
        if (!*received) continue;
        json& message = **received;
        if (!is_answer_to(message, id)) {
            // Notifications and late answers to earlier calls are kept in order of arrival, not
            // lost.
            client.pending.push_back(std::move(message));
            continue;
        }
        if (auto error = message.find("error"); error != message.end() && !error->is_null()) {
            std::string text = "request failed";
            if (error->is_object())
                if (auto m = error->find("message"); m != error->end() && m->is_string()) text = m->get<std::string>();
            return std::unexpected(provider_failure("provider_error", "Codex: " + cut_chars(text, 200)));
        }
        auto result = message.find("result");
        // An answer without a result still counts as success and gives null.
        return result == message.end() ? json(nullptr) : std::move(*result);
    }
}

// Null means the CLI answered but named no account; a failed call is passed on as the failure, so
// callers have to tell the two apart.
CodexResult read_codex_account(CodexClient& client) {
    auto result = codex_rpc(client, "account/read", json{{"refreshToken", false}}, std::chrono::seconds(20));
    if (!result) return result;
    if (!result->is_object()) return json(nullptr);
    auto account = result->find("account");
    return account == result->end() ? json(nullptr) : *account;
}

}  // namespace pellora::providers
