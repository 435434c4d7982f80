#include "platform/processes/isolated_run.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/control_file.hpp"
#include "platform/processes/borrowed_clone.hpp"
#include "platform/processes/child_reaper.hpp"
#include "platform/processes/executable_path.hpp"
#include "platform/processes/family_halt.hpp"
#include "platform/processes/process_table.hpp"
#include "platform/processes/run_cgroup.hpp"
#include "platform/processes/starter_thread.hpp"

namespace pellora::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t stack_bytes = 64 * 1024;
constexpr int init_status_fd = 3;
constexpr int init_release_fd = 4;

// What the two children read and, when a step fails, write back. They run
// in this process's memory until their exec: the init while this process
// waits, so the parent sees `error` once it resumes; the first program
// beside it (see first_program), whose exec or end the kernel tells by
// clearing `first_running`.
struct Launch {
    const RunSpec* spec = nullptr;
    bool user_namespace = false;
    bool subreaper = false;  // no namespace: the init inherits the run's orphans
    bool dies_with_parent = false;  // a namespace: the init is killed as this process ends
    bool mount_proc = false;
    int cgroup_procs = -1;  // the run's cgroup's process list, which its first program enters
    rlim_t process_limit = 0;  // for the person's processes while the run forks, or 0
    char uid_map[64] = {};
    char gid_map[64] = {};
    const char* init = nullptr;
    char main_pid_text[24] = {};
    char grace_text[24] = {};
    char* init_argv[5] = {};
    char* init_envp[1] = {nullptr};
    int status_write = -1;
    int release[2] = {-1, -1};  // the init, once out of reach, writes a byte; the first program waits for it
    pid_t first_running = 0;  // set while the first program runs here, cleared by the kernel at its exec or end
    void* main_stack = nullptr;
    int error = 0;
    bool program_failed = false;  // `error` is the program's, not the namespace's
};

void default_signals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) ::sigaction(number, &dfl, nullptr);
}

// Writes `value` as decimal digits into `out` (room for any pid).
void put_number(char* out, long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 23);
    for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    out[count] = '\0';
}

// The run holds no right to trace a process it doesn't own as itself (its
// init, which makes itself undumpable): as root the right to trace anyone
// leaves the bounding and inheritable sets, so no program of the run gains
// it back. Only what the run could do is taken; a person's run has no
// such right to begin with.
void give_up_tracing_others() {
    (void)::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    const std::uint32_t bit = CAP_TO_MASK(CAP_SYS_PTRACE);
    auto& word = data[CAP_TO_INDEX(CAP_SYS_PTRACE)];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    (void)::syscall(SYS_capset, &header, data);
}

[[noreturn]] void first_program_failed(Launch& launch, int error, bool program) {
    launch.error = error;
    launch.program_failed = program;
    ::_exit(127);
}

// The run's first program (pid 2 of the namespace). It starts beside the
// init, which goes on to exec pellora-init meanwhile, and runs nothing of
// the run's until the init, made undumpable there, releases it: before
// that, the init still shares this process's memory, and a process of the
// run that traced it could reach both.
int first_program(void* opaque) {
    auto* launch = static_cast<Launch*>(opaque);
    default_signals();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::close(launch->release[1]);
    char released = 0;
    ssize_t got;
    do {
        got = ::read(launch->release[0], &released, 1);
    } while (got < 0 && errno == EINTR);
    // The init ended before it could release it: the run never starts.
    if (got != 1) first_program_failed(*launch, ECHILD, false);
    give_up_tracing_others();
    // A run whose init is held keeps its ended processes unreaped: the most
    // the person's own may number while it forks.
    if (launch->process_limit > 0) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NPROC, &limit) == 0) {
            limit.rlim_cur = std::min(limit.rlim_cur, launch->process_limit);
            limit.rlim_max = std::min(limit.rlim_max, launch->process_limit);
            (void)::setrlimit(RLIMIT_NPROC, &limit);
        }
    }
    // "0" is the writing process itself; what it starts is born in there.
    if (launch->cgroup_procs >= 0 && ::write(launch->cgroup_procs, "0", 1) != 1) first_program_failed(*launch, errno, false);
    if (launch->spec->prepare) {
        if (int failed = launch->spec->prepare(launch->spec->context); failed != 0) first_program_failed(*launch, failed, true);
    }
    ::execve(launch->spec->program, launch->spec->argv, launch->spec->envp);
    first_program_failed(*launch, errno, true);
}

// The run's init, before its exec: makes the namespace usable (or itself a
// subreaper), starts the program, then becomes pellora-init. Every signal
// stays blocked until the init program sets up its own.
int namespace_init(void* opaque) {
    auto* launch = static_cast<Launch*>(opaque);
    pid_t first = -1;
    auto fail = [launch, &first](int error) {
        launch->error = error;
        // Without a namespace, a program already started would outlive us.
        if (first > 0) (void)::kill(first, SIGKILL);
        ::_exit(127);
    };
    default_signals();
    // In a namespace, the kernel kills the init as this process ends, and
    // the whole run with it, whatever state a process of the run left the
    // init in (stopped, traced): only KILL reaches it then. Set before the
    // program starts, while this process waits for it. Without a namespace
    // the init must live on to end the run, so the close of the status
    // pipe tells it instead.
    if (launch->dies_with_parent && ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail(errno);
    if (launch->user_namespace) {
        // The person's own ids, mapped to themselves: files keep their owner.
        if (int failed = core::write_existing_file("/proc/self/setgroups", "deny"); failed != 0) fail(failed);
        if (int failed = core::write_existing_file("/proc/self/uid_map", launch->uid_map); failed != 0) fail(failed);
        if (int failed = core::write_existing_file("/proc/self/gid_map", launch->gid_map); failed != 0) fail(failed);
    }
    // Orphans of the run come here from its start on; the mark lasts
    // through the exec.
    if (launch->subreaper && ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) fail(errno);
    // Mounts made here must never reach the system's namespace; a fresh
    // /proc is mounted only once that is sure.
    if (launch->mount_proc && ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0)
        (void)::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    // Beside this process, not waited for: it waits for its release, which
    // comes once this has become pellora-init.
    launch->first_running = 1;
    first = ::clone(first_program, static_cast<char*>(launch->main_stack) + stack_bytes,
                    CLONE_VM | CLONE_CHILD_CLEARTID | SIGCHLD, launch, nullptr, nullptr, &launch->first_running);
    if (first < 0) {
        launch->first_running = 0;
        fail(errno);
    }
    put_number(launch->main_pid_text, first);
    // The init keeps nothing of ours open but where it tells the end and
    // where it releases the program.
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int status = ::fcntl(launch->status_write, F_DUPFD_CLOEXEC, 10);
    int release = ::fcntl(launch->release[1], F_DUPFD_CLOEXEC, 10);
    if (null_fd < 0 || status < 0 || release < 0) fail(errno);
    for (int fd = 0; fd <= 2; ++fd)
        if (::dup2(null_fd, fd) < 0) fail(errno);
    if (::dup2(status, init_status_fd) < 0 || ::dup2(release, init_release_fd) < 0) fail(errno);
    ::close_range(init_release_fd + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(launch->init, launch->init_argv, launch->init_envp);
    fail(errno);
    return 127;
}

bool has_namespace(RunIsolation isolation) {
    return isolation == RunIsolation::pid_namespace || isolation == RunIsolation::user_namespace;
}

// A mount namespace where the run mounts its own /proc, and always with a
// user namespace, inside which the views confined commands make were built;
// elsewhere none: copying the system's mounts and tearing the copy down cost
// a run about a millisecond.
int clone_flags(RunIsolation isolation, bool mount_proc) {
    if (!has_namespace(isolation)) return SIGCHLD;
    int flags = CLONE_NEWPID | SIGCHLD;
    if (isolation == RunIsolation::user_namespace) flags |= CLONE_NEWUSER | CLONE_NEWNS;
    if (mount_proc) flags |= CLONE_NEWNS;
    return flags;
}

void fill_maps(Launch& launch) {
    std::snprintf(launch.uid_map, sizeof launch.uid_map, "%u %u 1\n", ::geteuid(), ::geteuid());
    std::snprintf(launch.gid_map, sizeof launch.gid_map, "%u %u 1\n", ::getegid(), ::getegid());
}

// The probe's child: in new namespaces, with the ids a run gets (a fresh
// /proc is a nicety a run does without where it can't be mounted), or in a
// new cgroup.
int probe_child(void* opaque) {
    auto* launch = static_cast<Launch*>(opaque);
    if (launch->user_namespace) {
        if (core::write_existing_file("/proc/self/setgroups", "deny") != 0 || core::write_existing_file("/proc/self/uid_map", launch->uid_map) != 0 ||
            core::write_existing_file("/proc/self/gid_map", launch->gid_map) != 0)
            ::_exit(1);
    }
    if (launch->cgroup_procs >= 0 && ::write(launch->cgroup_procs, "0", 1) != 1) ::_exit(1);
    ::_exit(0);
}

// The run's cgroup, made before the run starts; removed again unless the
// run took it.
struct PreparedCgroup {
    std::string folder;
    int procs = -1;
    ~PreparedCgroup() {
        if (procs >= 0) ::close(procs);
        if (!folder.empty()) (void)remove_cgroup(folder);
    }
    static std::expected<PreparedCgroup, int> make() {
        auto folder = make_run_cgroup();
        if (!folder) return std::unexpected(folder.error());
        PreparedCgroup made;
        made.folder = std::move(*folder);
        made.procs = ::open((made.folder + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        if (made.procs < 0) return std::unexpected(errno);
        // Where the person's session hands the pids controller down, a run
        // whose init is held can't fill the process table with what it
        // keeps unreaped.
        (void)core::write_existing_file((made.folder + "/pids.max").c_str(), std::to_string(run_process_limit()));
        return made;
    }
    PreparedCgroup() = default;
    PreparedCgroup(PreparedCgroup&& other) noexcept
        : folder(std::exchange(other.folder, {})), procs(std::exchange(other.procs, -1)) {}
    PreparedCgroup& operator=(PreparedCgroup&&) = delete;
    // The run holds it from now on.
    std::string take() { return std::exchange(folder, {}); }
};

// A cgroup for a run of this kind, where it has one.
std::expected<std::optional<PreparedCgroup>, int> cgroup_for(RunIsolation isolation) {
    if (isolation != RunIsolation::cgroup) return std::optional<PreparedCgroup>();
    auto made = PreparedCgroup::make();
    if (!made) return std::unexpected(made.error());
    return std::optional<PreparedCgroup>(std::move(*made));
}

}  // namespace

bool can_isolate(RunIsolation isolation) {
    if (isolation == RunIsolation::none) return true;
    auto cgroup = cgroup_for(isolation);
    if (!cgroup) return false;
    void* stack = ::mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return false;
    Launch launch;
    launch.user_namespace = isolation == RunIsolation::user_namespace;
    launch.cgroup_procs = *cgroup ? (*cgroup)->procs : -1;
    fill_maps(launch);
    pid_t pid = clone_borrowing_memory(probe_child, &launch, clone_flags(isolation, true), stack, stack_bytes);
    ::munmap(stack, stack_bytes);
    if (pid < 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


namespace {

// The most this machine offers without a namespace, found once.
RunIsolation without_namespace() {
    static const RunIsolation found = can_isolate(RunIsolation::cgroup) ? RunIsolation::cgroup : RunIsolation::none;
    return found;
}

}  // namespace

RunIsolation run_isolation() {
#ifndef PELLORA_RELEASE_BUILD
    if (const char* forced = ::getenv("PELLORA_RUN_ISOLATION")) {
        std::string_view name(forced);
        if (name == "none") return RunIsolation::none;
        if (name == "pid") return RunIsolation::pid_namespace;
        if (name == "user") return RunIsolation::user_namespace;
        if (name == "cgroup") return RunIsolation::cgroup;
    }
#endif
    static std::once_flag probed;
    static RunIsolation found = RunIsolation::none;
    // A PID namespace alone where this process may make one (it keeps
    // every right the person has, root's included); a user namespace
    // around it otherwise; short of both, a cgroup where one is delegated.
    std::call_once(probed, [] {
        for (auto each : {RunIsolation::pid_namespace, RunIsolation::user_namespace})
            if (can_isolate(each)) {
                found = each;
                return;
            }
        found = without_namespace();
    });
    return found;
}

RunIsolation run_isolation_keeping_set_user_id() {
    auto isolation = run_isolation();
    return isolation == RunIsolation::user_namespace ? without_namespace() : isolation;
}

std::string_view describe(RunIsolation isolation) {
    switch (isolation) {
        case RunIsolation::pid_namespace: return "a PID namespace";
        case RunIsolation::user_namespace: return "a PID namespace in a user namespace";
        case RunIsolation::cgroup: return "a cgroup of their own";
        case RunIsolation::none: break;
    }
    return "a subreaper";
}

std::uint64_t run_process_limit() {
    static const std::uint64_t limit = [] {
        auto number = [](const char* path) {
            return std::strtoull(read_kernel_file(path).value_or("0").c_str(), nullptr, 10);
        };
        std::uint64_t table = number("/proc/sys/kernel/pid_max");
        if (std::uint64_t threads = number("/proc/sys/kernel/threads-max"); threads > 0 && (table == 0 || threads < table))
            table = threads;
        return std::max<std::uint64_t>(table / 2, 1);
    }();
    return limit;
}

std::optional<std::filesystem::path> run_init_program() {
#ifndef PELLORA_RELEASE_BUILD
    if (const char* named = ::getenv("PELLORA_RUN_INIT"); named && *named)
        return ::access(named, X_OK) == 0 ? std::optional<std::filesystem::path>(named) : std::nullopt;
#endif
    auto self = executable_path();
    if (!self) return std::nullopt;
    auto init = self->parent_path() / "pellora-init";
    if (::access(init.c_str(), X_OK) != 0) return std::nullopt;
    return init;
}

namespace {

// The host's pid of the run's first program, `inside` in the init's own
// terms: among the init's children (it has just started it, and reaps it
// only after telling its end), the one that pid names in the init's namespace.
pid_t first_program_of(pid_t init, pid_t inside) {
    for (pid_t child : children_of(init)) {
        const std::string status = read_kernel_file("/proc/" + std::to_string(child) + "/status").value_or("");
        auto line = status.find("\nNSpid:");
        if (line == std::string::npos) return inside;  // kernels without namespace ids: no namespace either
        auto end = status.find('\n', line + 1);
        auto last = status.rfind('\t', end);
        if (last != std::string::npos && last > line && std::atoi(status.c_str() + last + 1) == inside) return child;
    }
    return -1;
}

// A pipe whose ends close as it goes, unless closed before.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() {
        if (::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_end(0);
        close_end(1);
    }
    [[nodiscard]] bool made() const { return ends[0] >= 0; }
    void close_end(int which) {
        if (ends[which] >= 0) ::close(std::exchange(ends[which], -1));
    }
    int take(int which) { return std::exchange(ends[which], -1); }
};

// Returns once the first program no longer runs in this process's memory:
// the kernel clears the word at its exec or end and wakes who waits on it.
void wait_first_program_out(pid_t& running) {
    for (pid_t now; (now = __atomic_load_n(&running, __ATOMIC_ACQUIRE)) != 0;) {
        timespec slice{0, 100000000L};
        (void)::syscall(SYS_futex, &running, FUTEX_WAIT, now, &slice, nullptr, 0);
    }
}

std::expected<std::unique_ptr<IsolatedRun>, RunStartFailure> start_under_init(const RunSpec& spec, RunIsolation isolation,
                                                                              const std::filesystem::path& init) {
    auto failure = [](int error, bool program = false) {
        return std::unexpected(RunStartFailure{std::error_code(error, std::system_category()), program});
    };
    const std::string init_path = init.string();
    const std::string grace = std::to_string(spec.grace.count());
    auto made = cgroup_for(isolation);
    if (!made) return failure(made.error());
    std::optional<PreparedCgroup>& cgroup = *made;
    Pipe status, release;
    if (!status.made() || !release.made()) return failure(errno);
    void* stacks = ::mmap(nullptr, 2 * stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stacks == MAP_FAILED) return failure(errno);

    Launch launch;
    launch.spec = &spec;
    launch.user_namespace = isolation == RunIsolation::user_namespace;
    launch.subreaper = !has_namespace(isolation);
    launch.dies_with_parent = has_namespace(isolation);
    launch.mount_proc = spec.fresh_proc && has_namespace(isolation);
    // Only an init the run can stop may be kept from reaping what it ends.
    launch.process_limit = has_namespace(isolation) ? 0 : static_cast<rlim_t>(run_process_limit());
    fill_maps(launch);
    launch.init = init_path.c_str();
    std::snprintf(launch.grace_text, sizeof launch.grace_text, "%s", grace.c_str());
    launch.init_argv[0] = const_cast<char*>("pellora-init");
    launch.init_argv[1] = launch.main_pid_text;
    launch.init_argv[2] = launch.grace_text;
    if (cgroup) {
        launch.cgroup_procs = cgroup->procs;
        launch.init_argv[3] = cgroup->folder.data();
    }
    launch.status_write = status.ends[1];
    launch.release[0] = release.ends[0];
    launch.release[1] = release.ends[1];
    launch.main_stack = static_cast<char*>(stacks) + stack_bytes;

    pid_t pid = on_starter_thread(
        [&] {
            return clone_borrowing_memory(namespace_init, &launch, clone_flags(isolation, launch.mount_proc), stacks,
                                          stack_bytes);
        });
    int clone_error = errno;
    // The children hold their own ends.
    status.close_end(1);
    release.close_end(0);
    release.close_end(1);
    // The first program runs on its stack here, reading `launch`, until its
    // exec or its end.
    wait_first_program_out(launch.first_running);
    ::munmap(stacks, 2 * stack_bytes);
    if (pid < 0) return failure(clone_error);
    if (launch.error != 0) {
        // The init never became pellora-init, or ends as its program did.
        int ended = 0;
        while (::waitpid(pid, &ended, 0) < 0 && errno == EINTR) {
        }
        return failure(launch.error, launch.program_failed);
    }
    return std::make_unique<IsolatedRun>(pid, status.take(0), isolation, cgroup ? cgroup->take() : std::string(),
                                         first_program_of(pid, std::atoi(launch.main_pid_text)));
}

}  // namespace

std::expected<std::unique_ptr<IsolatedRun>, RunStartFailure> start_isolated_run(const RunSpec& spec, RunIsolation isolation,
                                                                                const std::filesystem::path& init) {
    auto run = start_under_init(spec, isolation, init);
    // A namespace or cgroup that can't be made now, at any of its steps
    // (user namespaces used up, or turned off since the probe, or made but
    // granting nothing), still leaves the init's own hold.
    if (!run && !run.error().program && isolation != RunIsolation::none) {
        std::fprintf(stderr, "pellora: a run couldn't have %.*s (%s): the subreaper alone holds it\n",
                     static_cast<int>(describe(isolation).size()), describe(isolation).data(),
                     run.error().error.message().c_str());
        return start_under_init(spec, RunIsolation::none, init);
    }
    return run;
}

namespace {

// How long an end waits for what it killed.
constexpr std::chrono::milliseconds end_limit{1000};

// Whether the process behind the pidfd has ended, waiting up to `limit`;
// without a pidfd, after `limit`.
bool has_exited(int pidfd, std::chrono::milliseconds limit) {
    if (pidfd < 0) {
        std::this_thread::sleep_for(limit);
        return false;
    }
    pollfd ended{pidfd, POLLIN, 0};
    return ::poll(&ended, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

IsolatedRun::IsolatedRun(pid_t init, int status_fd, RunIsolation isolation, std::string cgroup, pid_t first)
    : m_init(init), m_status_fd(status_fd), m_pidfd(open_pidfd(init)), m_isolation(isolation), m_cgroup(std::move(cgroup)) {
    {
        auto held = ChildClaims::hold();
        ChildClaims::claim(init);
        m_claimed.store(true);
    }
    if (auto entry = read_process(init)) m_init_start = entry->start_time;
    // Held by identity: while the init has not reaped it, the pid is its.
    if (first > 0) {
        m_first_pidfd = open_pidfd(first);
        auto entry = read_process(first);
        if (m_first_pidfd >= 0 && (!entry || entry->ppid != init)) {
            ::close(m_first_pidfd);
            m_first_pidfd = -1;
        }
        if (m_first_pidfd >= 0) m_first = first;
    }
}

IsolatedRun::~IsolatedRun() {
    if (!m_reaped.load() && !init_held()) {
        (void)end_now();
        (void)wait_ended(init_held() ? std::chrono::milliseconds(0) : end_limit);
    }
    if (m_status_fd >= 0) ::close(m_status_fd);
    if (m_pidfd >= 0) ::close(m_pidfd);
    if (m_first_pidfd >= 0) ::close(m_first_pidfd);
    // An init the kernel holds is the pass's to reap once it has ended.
    release_claim();
}

void IsolatedRun::release_claim() {
    if (m_claimed.exchange(false)) ChildClaims::release(m_init);
}

std::optional<int> IsolatedRun::first_status() {
    if (m_first_status) return m_first_status;
    if (m_status_fd < 0) return std::nullopt;
    pollfd ready{m_status_fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return std::nullopt;
    int status = 0;
    ssize_t got;
    do {
        got = ::read(m_status_fd, &status, sizeof status);
    } while (got < 0 && errno == EINTR);
    // Nothing told before the init's end: it was killed, and the program with it.
    m_first_status = got == static_cast<ssize_t>(sizeof status) ? status : SIGKILL;
    ::close(m_status_fd);
    m_status_fd = -1;
    return m_first_status;
}

void IsolatedRun::wait_first(std::chrono::milliseconds limit) {
    if (m_first_status || m_status_fd < 0) return;
    pollfd ready[2] = {{m_status_fd, POLLIN, 0}, {m_first_ended_at ? -1 : m_first_pidfd, POLLIN, 0}};
    (void)::poll(ready, 2, static_cast<int>(limit.count()));
}

bool IsolatedRun::first_ended_untold() {
    if (first_status() || m_first_pidfd < 0) return false;
    if (!m_first_ended_at) {
        if (!has_exited(m_first_pidfd, std::chrono::milliseconds(0))) return false;
        m_first_ended_at = Clock::now();
    }
    return Clock::now() >= *m_first_ended_at + init_margin;
}

void IsolatedRun::signal_init(int number) const {
    if (m_reaped.load()) return;
    (void)::kill(m_init, number);
    // Without a namespace the init is within reach of the person's other
    // processes; one that stopped it can't keep it from hearing us.
    if (!has_namespace(m_isolation)) (void)::kill(m_init, SIGCONT);
}

void IsolatedRun::hang_up() const { signal_init(SIGTERM); }

void IsolatedRun::terminate() const { signal_init(SIGINT); }

void IsolatedRun::kill_first() const { signal_init(SIGUSR1); }

std::vector<StuckProcess> IsolatedRun::end_now(std::chrono::milliseconds limit) {
    if (m_reaped.load()) return {};
    m_ended_here.store(true);
    if (has_namespace(m_isolation)) {
        (void)::kill(m_init, SIGKILL);
        // The init ends once every process of its namespace has: one the
        // kernel holds keeps it.
        if (has_exited(m_pidfd, limit)) return {};
        auto stuck = end_descendants(m_init, std::chrono::milliseconds(0));
        if (!stuck.empty()) m_kernel_holds.store(true);
        return stuck;
    }
    // The init is stopped with the run, so that it reaps nothing while the
    // run is walked (the kernel's lists of children then miss no process)
    // and continues none of it after the last walk. The
    // run's cgroup is killed whole at once (a process that forks as fast as
    // it can ends at once), even though a process that moved the init into
    // it kills the init too: whatever then moved out was stopped with the
    // rest and handed to this process, which kills it below.
    const bool init_lived = !has_exited(m_pidfd, std::chrono::milliseconds(0));
    const HaltedFamily family = halt_run(m_init, Clock::now() + halt_limit);
    if (!m_cgroup.empty()) kill_cgroup(m_cgroup);
    kill_halted(family);
    (void)::kill(m_init, SIGKILL);
    // What was killed gets `limit` to end, from now: the halt's time, long
    // on a busy machine, is not taken from it.
    const auto deadline = Clock::now() + limit;
    auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                        std::chrono::milliseconds(0));
    };
    // Its children come here as it ends, killed or ended: reaped, they
    // leave the cgroup.
    (void)has_exited(m_pidfd, left());
    std::vector<StuckProcess> stuck;
    for (const auto& entry : family.stopped)
        if (auto handle = ProcessHandle::open(entry)) {
            handle->wait(left());
            if (handle->running() && held_by_kernel(entry.pid)) stuck.push_back({entry.pid, process_name(entry.pid)});
        }
    // What the init held when it ended came here: all of it if a process of
    // the run killed it, and what the walk had not reached by its deadline.
    // Those are halted in full whatever time is left to wait.
    if (!init_lived || !family.whole) {
        auto orphans = end_what_the_init_left(left());
        stuck.insert(stuck.end(), orphans.begin(), orphans.end());
    }
    if (!stuck.empty()) m_kernel_holds.store(true);
    remove_own_cgroup();
    return stuck;
}

std::vector<StuckProcess> IsolatedRun::end_what_the_init_left(std::chrono::milliseconds limit) {
    // What is still in the run's cgroup first: what it started outside of
    // it comes here as it ends.
    remove_own_cgroup();
    return end_inherited_orphans(m_init_start, limit);
}

std::vector<StuckProcess> IsolatedRun::finish(std::chrono::milliseconds grace) {
    // Ended here already: what it left has been told.
    if (m_ended_here.load()) {
        (void)wait_ended(init_held() ? std::chrono::milliseconds(0) : end_limit);
        return {};
    }
    if (wait_ended(grace + init_margin)) return {};
    auto stuck = end_now(end_limit);
    (void)wait_ended(init_held() ? std::chrono::milliseconds(0) : end_limit);
    return stuck;
}

void IsolatedRun::remove_own_cgroup() {
    if (m_cgroup.empty()) return;
    // A held process keeps the cgroup: looked at again later.
    if (m_kernel_holds.load()) {
        if (!remove_cgroup(m_cgroup, std::chrono::milliseconds(0))) remove_cgroup_later(m_cgroup);
        return;
    }
    (void)remove_cgroup(m_cgroup, end_limit, [] { (void)reap_inherited_children(); });
}

bool IsolatedRun::init_held() const { return has_namespace(m_isolation) && m_kernel_holds.load(); }

bool IsolatedRun::wait_ended(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (!m_reaped.load()) {
        rusage usage{};
        pid_t got = ::wait4(m_init, &status, WNOHANG, &usage);
        if (got < 0 && errno == EINTR) continue;
        if (got == m_init || (got < 0 && errno == ECHILD)) {
            if (got == m_init) m_peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
            else status = 0;
            m_reaped.store(true);
            release_claim();
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        (void)has_exited(m_pidfd, std::min(left, m_pidfd < 0 ? std::chrono::milliseconds(10) : std::chrono::milliseconds(60000)));
    }
    if (!m_reaped.load()) return false;
    // An init killed by another hand, without a namespace, leaves the
    // processes that had moved out of the run's cgroup: they were handed to
    // this process.
    if (!has_namespace(m_isolation) && WIFSIGNALED(status) && !m_ended_here.load()) (void)end_what_the_init_left(end_limit);
    remove_own_cgroup();
    (void)first_status();
    return true;
}

}  // namespace pellora::platform
