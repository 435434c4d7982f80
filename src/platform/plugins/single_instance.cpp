/*
 * Makes sure one instance runs per folder and passes later starts on to it. A file lock decides
 * who is first: the winner listens on a Unix socket in the same folder, and a loser sends its
 * arguments and working directory there as one JSON line and waits for "ok". The winner's thread
 * serves one connection at a time and calls the handler given to listen. A pipe wakes that thread
 * so that stop can join it before the descriptors are closed.
 */
#include "platform/plugins/single_instance.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/json_helpers.hpp"

namespace pellora::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 1048576 bytes. It is tested after a chunk has been added, so a line may briefly exceed it by
// less than one 4096-byte buffer.
constexpr std::size_t k_message_limit = 1 << 20;
constexpr int k_answer_timeout_ms = 5000;

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// The folder must be ours alone: another user must not be able to listen in
// our place or read the arguments (links carry one-time sign-in codes).
std::expected<void, std::string> make_private_folder(const fs::path& folder) {
    // An existing folder is fine at this point; old or new, it must pass the same checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(folder.string()));
    struct stat info {};
    // lstat does not follow links, so a link in the folder's place fails the directory test even
    // if it points to a suitable folder.
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(errno_text(folder.string()));
    // The mask 0077 covers all rights of group and others: 0700 leaves 0 and passes, 0750 leaves
    // 050 and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0)
        return std::unexpected(fmt::format("{} is not a private folder of this user.", folder.string()));
    return {};
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The closing zero byte must fit as well, so a path exactly as long as the array is refused.
    // With the 108 bytes of Linux, 107 is the longest path.
    if (path.native().size() >= sizeof address.sun_path)
        return std::unexpected(fmt::format("The socket path {} is too long.", path.string()));
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// Also returns true when the other side hung up or an error is pending; the following recv then
// reports it. A signal restarts the wait with the full timeout.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    int ready;
    do ready = ::poll(&entry, 1, timeout_ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return, where SIGPIPE would end the process by default.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// One line, read with a time limit.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char buffer[4096];
    // One deadline for the whole line: each wait gets only what is left of the 5 seconds, so a
    // sender that trickles bytes cannot prolong it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_answer_timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_for(fd, POLLIN, static_cast<int>(left.count()))) return std::nullopt;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // A connection closed before the newline yields nothing, even if part of a line has
        // arrived.
        if (got <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(got));
        // "ok\n" gives "ok". Bytes after the newline are dropped, as each side sends a single line
        // per connection.
        if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
        if (line.size() > k_message_limit) return std::nullopt;
    }
}

std::expected<void, std::string> hand_over(const fs::path& socket_path, const SecondStart& start) {
    auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());
    std::string message = core::dump_json(json{{"args", start.args}, {"cwd", start.cwd}}) + "\n";
    // The running instance may still be starting up: it holds the lock before
    // it listens.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Each try uses a fresh socket. With 50 tries and a pause of 100 ms after each, the other
        // instance has about 5 seconds to start listening.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(errno_text("socket"));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            // Only an "ok" counts as delivered; a timeout gives an empty optional, which does not
            // equal it. Once connected there is no second try, so the same arguments are not sent
            // twice.
            bool delivered = write_all(fd, message) && read_line(fd) == "ok";
            ::close(fd);
            if (delivered) return {};
            return std::unexpected("The running pellora did not take the arguments.");
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::unexpected("The running pellora does not answer on its socket.");
}

}  // namespace

// Later starts must arrive at the same folder to meet the first one. Without a usable runtime
// folder the user id keeps users apart: user 1000 gets /tmp/pellora-1000.
fs::path SingleInstance::default_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::path(runtime).is_absolute())
        return fs::path(runtime) / "com.pellora.app";
    return fs::path(fmt::format("/tmp/pellora-{}", ::getuid()));
}

// Has three outcomes: an object for the first instance, a null pointer when the arguments were
// handed over, or an error. role is set to handed_over before the attempt, so it has that value
// when the hand-over fails too; on other errors it is left untouched.
std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(const fs::path& folder,
                                                                                 const SecondStart& start,
                                                                                 Role& role) {
    if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
    fs::path socket_path = folder / "instance.sock";
    // The lock file is left in place on exit; the lock on it counts, not its existence. O_NOFOLLOW
    // refuses a link under this name.
    int lock_fd = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(errno_text("instance.lock"));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        if (errno != EWOULDBLOCK) return std::unexpected(errno_text("instance.lock"));
        role = Role::handed_over;
        auto handed = hand_over(socket_path, start);
        if (!handed) return std::unexpected(handed.error());
        return nullptr;
    }
    // The lock is ours for the life of the process (it goes with the last
    // descriptor, so a crash frees it); a socket left by a crash is stale.
    auto address = socket_address(socket_path);
    if (!address) {
        ::close(lock_fd);
        return std::unexpected(address.error());
    }
    ::unlink(socket_path.c_str());
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket file and fails if the name exists, which is why the old one is
    // unlinked first. That is allowed only while holding the lock, or it would remove a live
    // instance's socket.
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listen_fd, 8) != 0) {
        // The text is built before the closes, which could change errno.
        auto failure = errno_text(socket_path.string());
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return std::unexpected(failure);
    }
    role = Role::primary;
    // From here the object owns both descriptors and closes them in its destructor.
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, std::move(socket_path)));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : m_lock_fd(lock_fd), m_listen_fd(listen_fd), m_socket_path(std::move(socket_path)) {
    // -1 marks a missing pipe; serve then polls the listening socket alone, and the destructor
    // skips closing it.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
}

SingleInstance::~SingleInstance() {
    // The thread must end before its descriptors are closed. The socket file goes before the lock,
    // because a new start that gets the lock creates its own file under this name, and a later
    // unlink would delete that one.
    stop();
    ::close(m_listen_fd);
    ::unlink(m_socket_path.c_str());
    ::close(m_lock_fd);
    if (m_wake[0] >= 0) ::close(m_wake[0]);
    if (m_wake[1] >= 0) ::close(m_wake[1]);
}

void SingleInstance::listen(std::function<void(SecondStart)> on_second_start) {
    // A second call while the thread exists is ignored, and the first handler stays.
    if (m_thread.joinable()) return;
    m_thread = std::thread([this, handler = std::move(on_second_start)] { serve(handler); });
}

void SingleInstance::stop() {
    if (!m_thread.joinable()) return;
    // The byte makes the pipe readable and so ends the poll in serve. The negation only quiets the
    // warning about an unused result.
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "x", 1);
    m_thread.join();
}

void SingleInstance::serve(std::function<void(SecondStart)> on_second_start) {
    for (;;) {
        pollfd entries[2] = {{m_listen_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // With a count of 1 the second entry is not polled and its revents keeps the initial 0, so
        // the stop test below stays false.
        if (::poll(entries, m_wake[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[1].revents) return;
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Only our own user's processes may hand us arguments.
        ucred peer{};
        socklen_t size = sizeof peer;
        // The kernel fills in the peer's user id for the connection, so it does not depend on
        // anything the sender writes. Other users are disconnected without their message being
        // read.
        bool ours = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
        std::optional<std::string> line = ours ? read_line(fd) : std::nullopt;
        json message = line ? core::parse_bounded_json_or_discarded(*line) : json();
        std::optional<std::vector<std::string>> args;
        if (message.is_object()) args = core::json_string_list(message.value("args", json()));
        // args is set only if message is an object, so value() cannot throw here. Without a list
        // of strings and a text cwd the connection closes with no "ok", and the sender reports a
        // failure.
        if (args && message.value("cwd", json()).is_string()) {
            // Confirmed before the handler runs, so the second process need not wait for it. The
            // handler runs on this thread, and the next connection is accepted only after it
            // returns.
            write_all(fd, "ok\n");
            ::close(fd);
            on_second_start(SecondStart{*args, message["cwd"].get<std::string>()});
        } else {
            ::close(fd);
        }
    }
}

// There are no commands for the page here, so each call is answered with a refusal.
void SingleInstance::call(std::string_view command, const nlohmann::json&, PluginReply reply) {
    reply(std::unexpected(fmt::format("Unknown single-instance command {}.", command)));
}

}  // namespace pellora::platform
