/*
 * Runs one agent process and exchanges JSON lines with it over its standard streams. start spawns
 * the process, writes the init line and launches four workers, an error echo and a reader. The
 * reader sorts what comes in: an "ack" wakes the request call waiting for it, a "req" is noted in
 * m_in_flight and answered by a worker or a thread of its own, a "cancel" withdraws it, and the
 * rest goes to the handler as events. When the output ends, the reader releases everyone still
 * waiting, reports the exit and clears m_running last, which is what shutdown waits for.
 */
#include "sessions/chat/sidecar_bridge.hpp"

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

#include "platform/processes/child_reaper.hpp"
#include "sessions/chat/sidecar_protocol.hpp"
#include "sessions/policy/agent_requests.hpp"
#include "sessions/terminals/agent_family.hpp"

namespace pellora::sessions {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> generation_counter{0};

core::CommandError stopped() { return core::command_error("not_running", "The pellora agent has stopped."); }

}  // namespace

// The counter starts at 0 and the first generation is 1, which leaves 0 free to mean "none" in
// ended_generation and sent_to.
std::uint64_t next_sidecar_generation() { return generation_counter.fetch_add(1) + 1; }

// The one answer a requester waits for; closed when the output ends first.
struct SidecarBridge::Reply {
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<json> ack;
    bool closed = false;
};

// The workers' unbounded job channel; closed once the output has ended.
struct SidecarBridge::Jobs {
    struct Job {
        std::string id;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Job> queue;
    bool closed = false;
};

SidecarBridge::SidecarBridge(std::uint64_t generation, std::shared_ptr<providers::AgentChild> child,
                             std::shared_ptr<const AgentRun> run, std::shared_ptr<AgentRequestHandler> handler)
    : generation(generation), m_child(std::move(child)), m_run(std::move(run)), m_handler(std::move(handler)),
      m_jobs(std::make_shared<Jobs>()) {}

// The reader and the workers each hold a reference, so once they run the bridge is destroyed only
// after they return. m_running is false by then and nothing is killed.
SidecarBridge::~SidecarBridge() {
    if (m_running.load()) m_child->kill();
}

std::expected<std::shared_ptr<SidecarBridge>, std::string> SidecarBridge::start(
    providers::AgentSpawn spawn, std::string family_marker, std::uint64_t generation,
    std::shared_ptr<AgentRequestHandler> handler, const json& init) {
    spawn.own_session = true;
    std::expected<std::shared_ptr<providers::AgentChild>, std::string> child;
    std::shared_ptr<const AgentRun> run;
    {
        // Held from the spawn until track_agent_run has the pid, so both happen under the same
        // claim.
        auto held = platform::ChildClaims::hold();
        child = providers::AgentChild::spawn(spawn);
        if (!child) return std::unexpected(child.error());
        run = track_agent_run((*child)->pid(), std::move(family_marker), held);
    }
    std::shared_ptr<SidecarBridge> bridge(new SidecarBridge(generation, *child, std::move(run), std::move(handler)));
    // Cleans up by hand because no reader thread exists yet. Clearing m_running first keeps the
    // destructor from killing again, and the handler gets no on_agent_exit.
    auto fail = [&bridge](std::string why) -> std::expected<std::shared_ptr<SidecarBridge>, std::string> {
        bridge->m_running.store(false);
        bridge->m_child->kill();
        (void)bridge->m_child->wait();
        bridge->end_family();
        return std::unexpected(std::move(why));
    };
    if (bridge->m_child->stdout_fd() < 0 || bridge->m_child->stderr_fd() < 0)
        return fail(bridge->m_child->stdout_fd() < 0 ? "no stdout" : "no stderr");
    // Written before the bridge is returned or a thread started, so no other line can come ahead
    // of the init line.
    if (!bridge->m_child->write_line(init)) return fail("the sidecar has stopped");

    for (int i = 0; i < 4; ++i) std::thread([bridge] { bridge->work(); }).detach();
    // Captures the child and the handler but not the bridge, so an error stream that something
    // else keeps open doesn't keep the bridge alive.
    std::thread([child = bridge->m_child, handler = bridge->m_handler, label = std::to_string(generation)] {
        providers::echo_agent_errors(child->stderr_fd(), label,
                                     [&handler](std::string line) { return handler->mask_secrets(std::move(line)); });
        child->close_stderr();
    }).detach();
    std::thread([bridge] { bridge->read_output(); }).detach();
    return bridge;
}

pid_t SidecarBridge::pid() const { return m_child->pid(); }

std::string SidecarBridge::next_command_id() { return "c-" + std::to_string(m_counter.fetch_add(1) + 1); }

bool SidecarBridge::write_line(const json& line) { return m_child->write_line(line); }

void SidecarBridge::kill() { m_child->kill(); }

core::CommandResult<json> SidecarBridge::request(std::string_view op, const json& members,
                                                 std::chrono::milliseconds limit) {
    const std::string id = next_command_id();
    auto reply = std::make_shared<Reply>();
    {
        std::lock_guard lock(m_pending_lock);
        // Entered before the line is written, since the answer may arrive before write_line
        // returns.
        m_pending[id] = reply;
    }
    auto forget = [&] {
        std::lock_guard lock(m_pending_lock);
        if (auto it = m_pending.find(id); it != m_pending.end() && it->second == reply) m_pending.erase(it);
    };
    if (!write_line(command_line(id, op, members))) {
        forget();
        return std::unexpected(stopped());
    }
    std::unique_lock lock(reply->lock);
    // The condition is tested before the first wait, so an answer that is already there isn't
    // missed. After a timeout the entry is removed, and a late "ack" finds nobody and is dropped.
    if (!reply->arrived.wait_for(lock, limit, [&] { return reply->ack.has_value() || reply->closed; })) {
        // The reader doesn't hold the pending lock and a reply's lock together; letting go here
        // keeps it that way on this side too.
        lock.unlock();
        forget();
        return std::unexpected(core::command_error("timeout", "The pellora agent didn’t answer in time."));
    }
    if (!reply->ack) return std::unexpected(stopped());
    return ack_result(*reply->ack);
}

// Blocks for up to about five seconds: three for the process to end by itself, two more after the
// kill. It must not run on the reader thread, which is the one that clears m_running.
void SidecarBridge::shutdown() {
    // Set before the command goes out, so even an immediate exit is reported as requested.
    m_stop_requested.store(true);
    if (m_running.load()) (void)write_line(command_line(next_command_id(), "shutdown", json::object()));
    auto wait_for_end = [&](std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (m_running.load() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    };
    wait_for_end(3s);
    if (!m_running.load()) return;
    m_child->kill();
    wait_for_end(2s);
}

void SidecarBridge::read_output() {
    auto self = shared_from_this();
    providers::RawLineReader reader(m_child->stdout_fd(), 256 * 1024);
    std::string written;
    while (auto line = providers::read_json_line(reader, &written)) {
        const std::string kind = providers::line_kind(*line);
        const std::string id = text_member(*line, "id");
        if (kind == "cancel") {
            std::optional<InFlight> withdrawn;
            {
                std::lock_guard lock(m_in_flight_lock);
                if (auto it = m_in_flight.find(id); it != m_in_flight.end()) {
                    // Taking the entry out under the lock means a request is reported as withdrawn
                    // at most once, here or when the output ends. A "cancel" for a request already
                    // answered finds nothing.
                    withdrawn = std::move(it->second);
                    m_in_flight.erase(it);
                }
            }
            if (withdrawn) {
                withdrawn->cancel->store(true);
                m_handler->on_request_cancelled(withdrawn->op, withdrawn->payload, false);
            }
        } else if (kind == "ack") {
            std::shared_ptr<Reply> reply;
            {
                std::lock_guard lock(m_pending_lock);
                if (auto it = m_pending.find(id); it != m_pending.end()) {
                    reply = std::move(it->second);
                    m_pending.erase(it);
                }
            }
            if (reply) {
                {
                    std::lock_guard lock(reply->lock);
                    reply->ack = std::move(*line);
                }
                reply->arrived.notify_all();
            }
        } else if (kind == "req") {
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            const std::string op = text_member(*line, "op");
            {
                std::lock_guard lock(m_in_flight_lock);
                // Stored before the job is handed over, because respond looks the request up by
                // id. The id and op were copied out above, as the line itself is moved in here.
                m_in_flight[id] = InFlight{op, std::move(*line), cancel};
            }
            if (request_needs_own_thread(op)) {
                std::thread([self, id] { self->respond(id); }).detach();
            } else {
                std::lock_guard lock(m_jobs->lock);
                m_jobs->queue.push_back({id, cancel});
                m_jobs->ready.notify_one();
            }
        } else {
            // The handler gets the raw text as a view of a buffer that the next read reuses, so it
            // is good only during the call.
            m_handler->on_agent_event(std::move(*line), written);
        }
    }

    m_child->close_stdout();
    {
        std::lock_guard lock(m_jobs->lock);
        // Workers still take the jobs left in the queue, but respond finds no entry for them after
        // the swap below and returns.
        m_jobs->closed = true;
    }
    m_jobs->ready.notify_all();
    std::map<std::string, InFlight> withdrawn;
    {
        std::lock_guard lock(m_in_flight_lock);
        withdrawn.swap(m_in_flight);
    }
    for (auto& [id, request] : withdrawn) {
        request.cancel->store(true);
        m_handler->on_request_cancelled(request.op, request.payload, true);
    }
    std::map<std::string, std::shared_ptr<Reply>> waiting;
    {
        std::lock_guard lock(m_pending_lock);
        waiting.swap(m_pending);
    }
    for (auto& [id, reply] : waiting) {
        {
            std::lock_guard lock(reply->lock);
            reply->closed = true;
        }
        reply->arrived.notify_all();
    }
    // A process that closed its output but still reads its input now sees the end of it, before
    // the wait below.
    m_child->close_stdin();
    providers::ChildEnd end = m_child->wait();
    end_family();
    m_handler->on_agent_exit(generation, end, m_stop_requested.load());
    // Comes after on_agent_exit, so when shutdown sees the flag fall, the chat has already
    // recorded the end and a restart can set up the next generation without this exit cutting in.
    m_running.store(false);
}

void SidecarBridge::end_family() {
    // What the agent's commands left, whether it ended by itself, on
    // "shutdown" or killed: in the background, in sessions of their own,
    // double-forked or deaf to TERM. The rest of the stop never waits for
    // the grace; the application's exit does.
    FamilyStop family(m_run);
    family.sweep(SIGTERM, false);
    forget_agent_run(m_run);
    if (family.any_running())
        std::thread([family = std::move(family)]() mutable { family.finish(family_grace); }).detach();
}

void SidecarBridge::work() {
    const std::shared_ptr<Jobs> jobs = m_jobs;
    for (;;) {
        Jobs::Job job;
        {
            std::unique_lock lock(jobs->lock);
            jobs->ready.wait(lock, [&] { return !jobs->queue.empty() || jobs->closed; });
            // An empty queue here means the channel is closed, as the wait ends only for a job or
            // for closing.
            if (jobs->queue.empty()) return;
            job = std::move(jobs->queue.front());
            jobs->queue.pop_front();
        }
        respond(job.id);
    }
}

void SidecarBridge::respond(const std::string& id) {
    std::optional<InFlight> request;
    {
        std::lock_guard lock(m_in_flight_lock);
        // Copied and not moved, so the entry stays open to a "cancel" while the request is being
        // answered; both copies share one cancel flag.
        if (auto it = m_in_flight.find(id); it != m_in_flight.end()) request = it->second;
    }
    if (!request) return;
    auto finish = [&] {
        std::lock_guard lock(m_in_flight_lock);
        // The agent may have reused the id meanwhile. Comparing the flag's pointer makes sure that
        // only this request's entry is removed.
        if (auto it = m_in_flight.find(id); it != m_in_flight.end() && it->second.cancel == request->cancel)
            m_in_flight.erase(it);
    };
    if (request->cancel->load()) {
        finish();
        return;
    }
    auto answer = m_handler->handle_agent_request(request->op, request->payload, *request->cancel);
    finish();
    // A request withdrawn while it was being handled gets no response line, even though its answer
    // is ready.
    if (request->cancel->load()) return;
    (void)write_line(response_line(id, answer));
}

}  // namespace pellora::sessions
