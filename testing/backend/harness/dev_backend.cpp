/*
 * Runs the development backend as a child process for a test and talks to it over HTTP. Starting
 * forks, executes the program with port 0 and waits for its first output line, which carries the
 * address. Scripting, resetting and reading the log all go through one control call, and
 * destroying the object kills the child.
 */
#include "testing/backend/harness/dev_backend.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellora::testing {

namespace {

constexpr std::string_view ready_prefix = "listening on ";

// Reads byte by byte to stop exactly at the newline. End of file or an error returns what has
// arrived so far, possibly nothing, which the caller's prefix check then rejects.
std::string read_first_line(int fd) {
    std::string line;
    char c;
    while (true) {
        ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') return line;
        line += c;
    }
}

}  // namespace

std::expected<std::unique_ptr<DevBackend>, std::string> DevBackend::start() {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the executed program; the copy that dup2 puts on
    // standard output doesn't inherit the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Dies with the test, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come. A
        // changed parent id reveals that.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        const char* argv[] = {PELLORA_DEV_BACKEND_PATH, "--port", "0", nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's own write end is closed by now, so a child that exits without a word gives end
    // of file here instead of blocking the test forever.
    std::string line = read_first_line(out[0]);
    ::close(out[0]);
    if (!line.starts_with(ready_prefix)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected("the development backend did not start (" + line + ")");
    }
    return std::unique_ptr<DevBackend>(new DevBackend(pid, line.substr(ready_prefix.size())));
}

DevBackend::~DevBackend() {
    // Its state lives in memory only, so there is nothing to let it finish.
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

std::expected<nlohmann::json, std::string> DevBackend::control(platform::HttpMethod method, std::string_view path,
                                                                std::string_view body) const {
    std::string address = url(path);
    auto response = m_client.send({.method = method,
                                   .url = address,
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = body,
                                   .body_limit = 256u * 1024 * 1024});
    // Transport failures, any status but 200 and unparsable bodies all end up as error text;
    // parsing runs with exceptions off and reports failure as a discarded value.
    if (!response) return std::unexpected(response.error().message);
    if (response->status != 200) return std::unexpected(std::to_string(response->status) + " " + response->body);
    auto parsed = nlohmann::json::parse(response->body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected("not JSON: " + response->body);
    return parsed;
}

std::expected<void, std::string> DevBackend::script(const nlohmann::json& scripts) const {
    auto answer = control(platform::HttpMethod::Post, "/__control/script", scripts.dump());
    if (!answer) return std::unexpected(answer.error());
    return {};
}

std::expected<void, std::string> DevBackend::reset() const {
    auto answer = control(platform::HttpMethod::Post, "/__control/reset", "{}");
    if (!answer) return std::unexpected(answer.error());
    return {};
}

std::expected<nlohmann::json, std::string> DevBackend::requests() const {
    return control(platform::HttpMethod::Get, "/__control/requests", "");
}

}  // namespace pellora::testing
