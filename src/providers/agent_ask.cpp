/*
 * Starts the agent program for one job, writes it an init line and passes its JSON lines on to the
 * caller until its output ends. The calling thread reads those lines, while a watchdog looks for
 * cancellation and the deadline, one thread echoes stderr, and each credential request gets a
 * thread of its own. They share one RunState, held by shared_ptr because the watchdog and request
 * threads are detached and may outlive the call. Secrets in an answer go into the mask before the
 * child receives that answer. The result is settled after the process has ended: "done" counts
 * first, then a stop reason, then a "fatal" line.
 */
#include "providers/agent_ask.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/text.hpp"
#include "providers/agent_program.hpp"

namespace pellora::providers {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool is_secret_member(std::string_view key) {
    return key == "key" || key == "token" || key == "access" || key == "apiKey" || key == "refresh";
}

// Objects set the flag afresh from each member's name, while arrays pass it on. So {"key":
// ["abcdef"]} yields "abcdef", but {"key": {"note": "abcdef"}} yields nothing, because "note"
// clears the flag again.
void collect_into(const json& value, bool under_secret_member, std::vector<std::string>& out) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (under_secret_member && text.size() > 5 && std::ranges::find(out, text) == out.end()) out.push_back(text);
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) collect_into(member, is_secret_member(key), out);
    } else if (value.is_array()) {
        for (const auto& item : value) collect_into(item, under_secret_member, out);
    }
}

// Shared by the reader, the watchdog and the request threads of one run.
struct RunState {
    std::shared_ptr<AgentChild> child;
    SecretMask mask;
    std::mutex leases_lock;
    std::vector<std::string> leases;
    std::atomic<bool> finished{false};
    std::mutex stop_lock;
    std::optional<std::string> stop_reason;  // "timeout" or "cancelled"
};

std::string text_or(const json& line, const char* key, std::string fallback) {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// Takes its arguments by value because it runs on a detached thread: the reader's line and the
// caller's AskCredentials may be gone before it ends.
void serve_request(std::shared_ptr<RunState> run, AskCredentials credentials, json request) {
    const json id = request.contains("id") ? request["id"] : json(nullptr);
    const std::string op = text_or(request, "op", "");
    core::CommandResult<json> answer =
        credentials.serve ? credentials.serve(op, request)
                          : std::unexpected(core::command_error("unknown_op", "The app doesn’t know that request."));
    json res = {{"t", "res"}, {"id", id}};
    if (answer) {
        if (auto lease = answer->find("lease"); lease != answer->end() && lease->is_string()) {
            std::lock_guard lock(run->leases_lock);
            run->leases.push_back(lease->get<std::string>());
        }
        {
            // The mask has to learn the secrets before write_line below; otherwise the child could
            // repeat one in a line that is masked too early to catch it.
            std::lock_guard lock(run->mask.lock);
            run->mask.collect(*answer);
        }
        res["ok"] = true;
        res["result"] = std::move(*answer);
    } else {
        res["ok"] = false;
        res["error"] = {{"code", answer.error().code}, {"message", answer.error().message}};
    }
    (void)run->child->write_line(res);
}

// Checks cancellation before the deadline, so a run that meets both in the same round is reported
// as "cancelled". Returns without touching the child when the run finishes first.
void watchdog(std::shared_ptr<RunState> run, std::function<bool()> cancelled, Clock::time_point deadline) {
    std::optional<std::string> reason;
    while (!run->finished.load()) {
        if (cancelled && cancelled()) reason = "cancelled";
        else if (Clock::now() >= deadline) reason = "timeout";
        if (reason) break;
        std::this_thread::sleep_for(50ms);
    }
    if (!reason) return;
    {
        // Stored before the cancel command goes out, so that a child which ends because of that
        // command is already matched by a reason when run_agent_ask looks for one.
        std::lock_guard lock(run->stop_lock);
        run->stop_reason = reason;
    }
    (void)run->child->write_line({{"t", "cmd"}, {"id", "c-stop"}, {"op", "cancel"}});
    // The child has 3 s to end by itself after the cancel command. `finished` is set only once the
    // process has been waited for, so a child that merely closes its output still runs into the
    // kill.
    const auto grace = Clock::now() + 3s;
    while (!run->finished.load() && Clock::now() < grace) std::this_thread::sleep_for(50ms);
    if (!run->finished.load()) run->child->kill();
}

EnvPairs ask_environment(std::string_view job) {
    EnvPairs env = agent_env_allowlist();
#ifndef PELLORA_RELEASE_BUILD
    // The capture path is handed on only for "ask", and only when it is an absolute path in valid
    // UTF-8; an empty value fails the '/' test.
    if (job == "ask")
        if (const char* capture = std::getenv("PELLORA_ASK_CAPTURE"); capture && *capture == '/' &&
                                                                      core::is_valid_utf8(capture))
            env.emplace_back("PELLORA_ASK_CAPTURE", capture);
#else
    (void)job;
#endif
    return env;
}

}  // namespace

void SecretMask::collect(const json& answer) { collect_into(answer, false, m_secrets); }

// The search goes on 10 characters after a hit, which is the length of "[redacted]". Without that
// step a secret such as "redacted" would be found again inside its own replacement and the loop
// would not end.
std::string SecretMask::redact(std::string text) const {
    for (const auto& secret : m_secrets)
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10))
            text.replace(at, secret.size(), "[redacted]");
    return text;
}

json SecretMask::redact(json value) const {
    if (m_secrets.empty()) return value;
    if (value.is_string()) return redact(value.get<std::string>());
    // A number, bool or null iterates as itself: only containers are walked.
    if (!value.is_structured()) return value;
    // Iterating a JSON object this way visits its values, so member names stay as they are.
    for (auto& item : value) item = redact(std::move(item));
    return value;
}

std::expected<void, AskError> run_agent_ask(const AgentAsk& ask) {
    std::optional<std::filesystem::path> home;
    if (const char* value = std::getenv("HOME")) home = value;
    auto started = AgentChild::spawn({ask.program, {ask.job}, ask_environment(ask.job), home, true, true});
    if (!started) return std::unexpected(AskError{"no_sidecar", "Couldn’t start the pellora agent (" + started.error() + ")."});
    auto run = std::make_shared<RunState>();
    run->child = std::move(*started);

    json init = ask.init.is_object() ? ask.init : json::object();
    init["t"] = "init_ask";
    init["v"] = 1;
    // No thread has been started yet, so killing and waiting for the child is all the cleanup this
    // failure needs.
    if (!run->child->write_line(init)) {
        run->child->kill();
        run->child->wait();
        return std::unexpected(AskError{"no_sidecar", "Couldn’t start the pellora agent."});
    }

    std::thread errors([run, job = ask.job] {
        echo_agent_errors(run->child->stderr_fd(), job, [&](std::string line) {
            std::lock_guard lock(run->mask.lock);
            return run->mask.redact(std::move(line));
        });
    });
    // The time limit counts from here, after the init line was written, not from the spawn.
    std::thread(watchdog, run, ask.cancelled, Clock::now() + ask.time_limit).detach();

    bool done = false;
    std::optional<AskError> fatal;
    RawLineReader reader(run->child->stdout_fd(), 8192);
    while (auto line = read_json_line(reader)) {
        const std::string kind = line_kind(*line);
        if (kind == "req") {
            // Answered away from this thread, so a slow `serve` doesn't stop the output from being
            // read.
            std::thread(serve_request, run, ask.credentials, std::move(*line)).detach();
        } else if (kind == "ack") {
            continue;
        } else if (kind == "fatal") {
            // Only remembered here: reading goes on to the end of output, and a later "fatal" line
            // replaces an earlier one.
            std::lock_guard lock(run->mask.lock);
            json masked = run->mask.redact(std::move(*line));
            fatal = AskError{text_or(masked, "code", "provider_error"), text_or(masked, "message", "The pellora agent stopped.")};
        } else {
            // The lock stays held through on_line, so a slow callback also delays request threads
            // that want to add secrets. A "done" line is passed on like the others and doesn't end
            // the loop.
            std::lock_guard lock(run->mask.lock);
            json masked = run->mask.redact(std::move(*line));
            if (ask.on_line) ask.on_line(masked);
            if (kind == "done") done = true;
        }
    }

    run->child->close_stdout();
    run->child->close_stdin();
    const auto output_ended = Clock::now();
    // The end of output doesn't prove that the process has ended. After 5 s it is killed, and the
    // kill is repeated every 20 ms until try_wait reports the end.
    while (!run->child->try_wait()) {
        if (Clock::now() - output_ended >= 5s) run->child->kill();
        std::this_thread::sleep_for(20ms);
    }
    run->finished.store(true);
    errors.join();
    {
        // Nothing takes a lease off the list during the run, so `release` gets each one noted so
        // far, whether or not a request ended it earlier.
        std::lock_guard lock(run->leases_lock);
        if (ask.credentials.release)
            for (const auto& lease : run->leases) ask.credentials.release(lease);
    }

    if (done) return {};
    std::optional<std::string> reason;
    {
        std::lock_guard lock(run->stop_lock);
        reason = run->stop_reason;
    }
    // A stop reason hides a "fatal" line, since the child may send one in reaction to being
    // cancelled.
    if (!reason) {
        if (fatal) return std::unexpected(*fatal);
        return std::unexpected(AskError{"provider_error", "The pellora agent stopped before it finished."});
    }
    if (*reason == "timeout") return std::unexpected(AskError{"timeout", "The pellora agent took too long and was stopped."});
    return std::unexpected(AskError{"cancelled", "Stopped."});
}

}  // namespace pellora::providers
