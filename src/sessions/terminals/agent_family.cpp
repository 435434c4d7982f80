#include "sessions/terminals/agent_family.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/processes/child_reaper.hpp"
#include "platform/processes/family_end.hpp"
#include "platform/processes/mount_table.hpp"
#include "platform/processes/pty.hpp"
#include "platform/processes/run_records.hpp"

namespace pellora::sessions {
namespace {

using platform::ChildClaims;
using platform::ProcessEntry;

// The runs whose first process has not been waited for yet; guarded by
// ChildClaims::hold(), so a run is listed before any scan can see its pid.
std::vector<std::shared_ptr<const AgentRun>>& live_runs() {
    static std::vector<std::shared_ptr<const AgentRun>> runs;
    return runs;
}

// A process that started before the run cannot have inherited its marker,
// which spares reading the environment of most processes.
bool of_run(const ProcessEntry& entry, const AgentRun& run) {
    return entry.sid == run.pid || entry.pgid == run.pid ||
           (!run.marker.empty() && entry.start_time >= run.start_time &&
            platform::environment_holds(entry.pid, run.marker));
}

std::string link_target(const std::string& path) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// A program that left its session and emptied its environment still has
// the terminal it was started on as its standard streams, unless it
// closed them.
bool holds_terminal(pid_t pid, const std::string& terminal) {
    if (terminal.empty()) return false;
    for (int fd = 0; fd <= 2; ++fd)
        if (link_target("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)) == terminal) return true;
    return false;
}

// An orphan this process inherited (it is a subreaper) from an agent: a
// child it did not start itself, in a session that is not its own, that came
// to be while the run was there and that no other running agent can claim.
bool inherited_orphan(const ProcessEntry& entry, const AgentRun& run, pid_t self) {
    if (entry.ppid != self || entry.start_time < run.start_time || ChildClaims::claimed(entry.pid)) return false;
    return std::none_of(live_runs().begin(), live_runs().end(), [&](const auto& other) {
        return other->pid != run.pid && (of_run(entry, *other) || holds_terminal(entry.pid, other->terminal));
    });
}

}  // namespace

namespace {

std::shared_ptr<AgentRun> track(pid_t pid, std::string marker, std::string about) {
    auto run = std::make_shared<AgentRun>();
    run->pid = pid;
    run->marker = std::move(marker);
    run->about = std::move(about);
    if (auto entry = platform::read_process(pid)) run->start_time = entry->start_time;
    run->terminal = link_target("/proc/" + std::to_string(pid) + "/fd/0");
    ChildClaims::claim(pid);
    live_runs().push_back(run);
    return run;
}

}  // namespace

std::expected<StartedRun, std::error_code> start_agent_run(const platform::PtyCommand& command, std::string marker,
                                                           std::string about) {
    auto held = ChildClaims::hold();
    auto pty = platform::Pty::spawn(command);
    if (!pty) return std::unexpected(pty.error());
    if (auto* isolated = (*pty)->isolated()) {
        // Its init, the one process of it that is this process's child, is
        // kept from the inherited-children pass by the run itself.
        auto run = std::make_shared<AgentRun>();
        run->pid = (*pty)->pid();
        run->isolated = true;
        run->about = std::move(about);
        run->record = platform::RunRecord::write(run->pid, run->about, isolated->cgroup(), false);
        return StartedRun{*pty, std::move(run)};
    }
    return StartedRun{*pty, track((*pty)->pid(), std::move(marker), std::move(about))};
}

std::shared_ptr<const AgentRun> track_agent_run(pid_t pid, std::string marker, const platform::ChildClaims::Lock&) {
    auto run = track(pid, std::move(marker), "the built-in agent (pid " + std::to_string(pid) + ")");
    // Its commands run under inits of its own, in cgroups below its own.
    auto cgroup = platform::cgroup_folder_of(pid);
    run->record = platform::RunRecord::write(pid, run->about, cgroup ? cgroup->string() : "", true);
    return run;
}

void forget_agent_run(const std::shared_ptr<const AgentRun>& run) {
    if (!run || run->isolated) return;
    {
        auto held = ChildClaims::hold();
        auto& runs = live_runs();
        auto it = std::find(runs.begin(), runs.end(), run);
        if (it == runs.end()) return;
        runs.erase(it);
    }
    ChildClaims::release(run->pid);
}

std::vector<ProcessEntry> scan_agent_family(const AgentRun& run, bool include_root) {
    const pid_t self = ::getpid();
    const pid_t own_session = ::getsid(0);
    auto table = platform::read_process_table();
    std::erase_if(table, [&](const ProcessEntry& e) {
        return e.pid <= 1 || e.pid == self || e.sid == own_session || e.state == 'Z' || e.state == 'X' ||
               (e.pid == run.pid && !include_root);
    });
    std::set<pid_t> family;
    for (const auto& e : table)
        if (e.pid == run.pid || of_run(e, run)) family.insert(e.pid);
    {
        // Under the claims lock: a terminal being started is listed before
        // its first process can pass for an orphan.
        auto held = ChildClaims::hold();
        for (const auto& e : table)
            if (!family.contains(e.pid) && inherited_orphan(e, run, self)) family.insert(e.pid);
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& e : table)
            if (!family.contains(e.pid) && (family.contains(e.ppid) || family.contains(e.pgid))) {
                family.insert(e.pid);
                grew = true;
            }
    }
    std::erase_if(table, [&](const ProcessEntry& e) { return !family.contains(e.pid); });
    return table;
}

std::vector<pid_t> processes_with_env_entry(std::string_view entry) {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    for (const auto& e : platform::read_process_table())
        if (e.pid != self && e.state != 'Z' && platform::environment_holds(e.pid, entry)) found.push_back(e.pid);
    return found;
}

namespace {

// The count of family stops under way, for the application's exit.
struct StopsUnderWay {
    std::mutex lock;
    std::condition_variable ended;
    std::size_t count = 0;
};

StopsUnderWay& stops_under_way() {
    static StopsUnderWay stops;
    return stops;
}

}  // namespace

struct StopUnderWay {
    StopUnderWay() {
        std::lock_guard held(stops_under_way().lock);
        ++stops_under_way().count;
    }
    ~StopUnderWay() {
        {
            std::lock_guard held(stops_under_way().lock);
            --stops_under_way().count;
        }
        stops_under_way().ended.notify_all();
    }
};

FamilyStop::FamilyStop(std::shared_ptr<const AgentRun> run)
    : m_under_way(std::make_shared<StopUnderWay>()), m_run(std::move(run)) {}

std::shared_ptr<StopUnderWay> stop_under_way() { return std::make_shared<StopUnderWay>(); }

void finish_isolated_run(std::shared_ptr<platform::Pty> pty, std::shared_ptr<const AgentRun> run,
                         std::chrono::milliseconds grace_left, std::function<void()> ended,
                         std::shared_ptr<StopUnderWay> under_way) {
    auto* isolated = pty->isolated();
    if (isolated && isolated->wait_ended(std::chrono::milliseconds(0))) {
        forget_agent_run(run);
        return ended();
    }
    if (!under_way) under_way = stop_under_way();
    std::thread([under_way = std::move(under_way), pty = std::move(pty), run = std::move(run), grace_left,
                 ended = std::move(ended)] {
        if (auto* isolated = pty->isolated()) report_held(run->about, isolated->finish(grace_left));
        forget_agent_run(run);
        ended();
    }).detach();
}

void report_held(std::string_view about, const std::vector<platform::StuckProcess>& held) {
    for (const auto& process : held)
        std::fprintf(stderr,
                     "pellora: the run of %.*s: %s (pid %d) didn't end when killed: the kernel holds it; it ends as soon as the "
                     "kernel lets it go\n",
                     static_cast<int>(about.size()), about.data(), process.name.c_str(), static_cast<int>(process.pid));
}

void end_runs_of_an_earlier_start() {
    for (const auto& left : platform::end_runs_left_over()) {
        if (left.ended > 0)
            std::fprintf(stderr, "pellora: ended what %s had left running since an earlier start of the app (%zu processes)\n",
                         left.about.c_str(), left.ended);
        for (const auto& process : left.stuck)
            std::fprintf(stderr,
                         "pellora: %s, left since an earlier start of the app: %s (pid %d) didn't end when killed: the "
                         "kernel holds it; the next start looks again\n",
                         left.about.c_str(), process.name.c_str(), static_cast<int>(process.pid));
    }
}

void wait_for_family_stops(std::chrono::milliseconds limit) {
    auto& stops = stops_under_way();
    std::unique_lock held(stops.lock);
    stops.ended.wait_for(held, limit, [&] { return stops.count == 0; });
}

void FamilyStop::hang_up() {
    // Collected before anything is signalled: a process that dies meanwhile
    // hands its children to this process, where they are still found.
    auto family = scan_agent_family(*m_run, true);
    for (const auto& e : family)
        if (auto handle = platform::ProcessHandle::open(e)) {
            m_known.emplace(e.pid, e.start_time);
            m_members.push_back(std::move(*handle));
        }
    // The first process has not been waited for, so its group and its
    // terminal's foreground group are still the run's.
    auto root = platform::read_process(m_run->pid);
    (void)::kill(-m_run->pid, SIGHUP);
    if (root && root->tpgid > 0 && root->tpgid != m_run->pid) (void)::kill(-root->tpgid, SIGHUP);
    for (const auto& member : m_members) member.signal(SIGTERM);
}

void FamilyStop::sweep(int signal, bool include_root) {
    // Bounded, so a family that forks without end cannot hold the caller.
    for (int pass = 0; pass < 64; ++pass) {
        bool found_new = false;
        for (const auto& e : scan_agent_family(*m_run, include_root)) {
            if (!m_known.emplace(e.pid, e.start_time).second) continue;
            if (auto handle = platform::ProcessHandle::open(e)) {
                handle->signal(signal);
                m_members.push_back(std::move(*handle));
                found_new = true;
            }
        }
        if (!found_new) return;
    }
}

void FamilyStop::finish(std::chrono::milliseconds grace) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_began + grace - std::chrono::steady_clock::now());
    platform::ProcessHandle::wait_for_all(m_members, std::max(left, std::chrono::milliseconds(0)));
    // What still runs of the run is this process's: its members, and every
    // orphan of it, came here (a subreaper) as their parents ended. All of
    // it is stopped before any is killed, so that no process that forks and
    // ends at once outruns the kill (platform/processes/family_halt.hpp).
    const pid_t self = ::getpid();
    auto of_this_run = [&](const ProcessEntry& child) {
        if (m_known.contains({child.pid, child.start_time}) || of_run(child, *m_run)) return true;
        auto held = ChildClaims::hold();
        return inherited_orphan(child, *m_run, self);
    };
    (void)platform::end_descendants(self, std::chrono::seconds(1), of_this_run);
    // And what carries its marks outside this process's family.
    for (const auto& member : m_members)
        if (member.running()) member.signal(SIGKILL);
    sweep(SIGKILL, false);
    // KILLed orphans are this process's zombies now.
    (void)platform::reap_inherited_children();
}

bool FamilyStop::any_running() const {
    return std::any_of(m_members.begin(), m_members.end(), [](const auto& m) { return m.running(); });
}

}  // namespace pellora::sessions
