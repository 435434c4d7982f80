#include "confinement/command_cgroup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/control_file.hpp"
#include "core/files.hpp"
#include "platform/processes/process_table.hpp"
#include "platform/processes/mount_table.hpp"

namespace fs = std::filesystem;

namespace pellora::agent {
namespace {

bool made_none_for_tests() {
#ifdef PELLORA_RELEASE_BUILD
    return false;
#else
    const char* value = std::getenv("PELLORA_COMMAND_CGROUP");
    return value && std::string_view(value) == "none";
#endif
}

std::string read_file(const fs::path& path) { return core::read_file_bytes(path).value_or(""); }

std::atomic<unsigned> g_made{0};

// A folder below `parent` named for this program, with `memory_bytes` as its
// limit (swap counted within it where the kernel counts swap).
std::optional<fs::path> make_limited(const fs::path& parent, const std::string& kind, std::uint64_t memory_bytes) {
    fs::path dir = parent / ("pellora-" + kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(++g_made));
    if (::mkdir(dir.c_str(), 0755) != 0) return std::nullopt;
    const std::string limit = std::to_string(memory_bytes);
    if (core::write_existing_file((dir / "memory.limit_in_bytes").c_str(), limit) != 0) {
        ::rmdir(dir.c_str());
        return std::nullopt;
    }
    (void)core::write_existing_file((dir / "memory.memsw.limit_in_bytes").c_str(), limit);
    return dir;
}

}  // namespace

// The agent's cgroup, whose limit holds for every command's cgroup in it:
// only where the kernel counts a cgroup's children within its own limit.
class AgentCgroup {
public:
    explicit AgentCgroup(fs::path dir) : m_dir(std::move(dir)) {}
    AgentCgroup(const AgentCgroup&) = delete;
    AgentCgroup& operator=(const AgentCgroup&) = delete;
    ~AgentCgroup() { ::rmdir(m_dir.c_str()); }
    [[nodiscard]] const fs::path& dir() const { return m_dir; }

    static std::shared_ptr<AgentCgroup> shared(std::uint64_t memory_bytes) {
        static std::mutex lock;
        static std::weak_ptr<AgentCgroup> current;
        std::lock_guard guard(lock);
        if (auto held = current.lock()) return held;
        auto own = platform::own_cgroup_folder("memory");
        if (!own) return nullptr;
        auto dir = make_limited(*own, "agent", memory_bytes);
        if (!dir) return nullptr;
        auto made = std::make_shared<AgentCgroup>(*dir);
        // Newer kernels always count children in; older ones may be told to.
        (void)core::write_existing_file((*dir / "memory.use_hierarchy").c_str(), "1");
        if (read_file(*dir / "memory.use_hierarchy").starts_with("1")) current = made;
        else made.reset();
        return made;
    }

private:
    fs::path m_dir;
};

std::optional<CommandCgroup> CommandCgroup::make(std::uint64_t memory_bytes) {
    if (made_none_for_tests()) return std::nullopt;
    auto agent = AgentCgroup::shared(memory_bytes);
    if (!agent) return std::nullopt;
    auto dir = make_limited(agent->dir(), "command", memory_bytes);
    if (!dir) return std::nullopt;
    int procs = ::open((*dir / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (procs < 0) {
        ::rmdir(dir->c_str());
        return std::nullopt;
    }
    return CommandCgroup(std::move(agent), std::move(*dir), procs);
}

CommandCgroup::CommandCgroup(CommandCgroup&& other) noexcept
    : m_agent(std::move(other.m_agent)), m_dir(std::exchange(other.m_dir, {})), m_procs(std::exchange(other.m_procs, -1)) {}

CommandCgroup::~CommandCgroup() { remove(); }

bool CommandCgroup::ran_out_of_memory() const {
    std::istringstream control(read_file(m_dir / "memory.oom_control"));
    std::string name;
    for (unsigned long long count = 0; control >> name >> count;)
        if (name == "oom_kill") return count > 0;
    return false;
}

// A cgroup can be removed once nothing runs in it: whatever the command
// left (a process that left its group as well) ends first. Each is signalled
// through a handle taken while it is still listed here, so a number reused
// meanwhile by another process is never signalled.
void CommandCgroup::remove() {
    if (m_dir.empty()) return;
    ::close(m_procs);
    const std::string member_line_end = "/" + m_dir.filename().string();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::rmdir(m_dir.c_str()) != 0 && errno == EBUSY) {
        if (std::chrono::steady_clock::now() >= give_up) {
            std::fprintf(stderr, "pellora-agent: can't remove the command's cgroup %s: its processes didn't end\n",
                         m_dir.c_str());
            break;
        }
        std::istringstream members(read_file(m_dir / "cgroup.procs"));
        for (pid_t pid = 0; members >> pid;) {
            auto entry = platform::read_process(pid);
            auto handle = entry ? platform::ProcessHandle::open(*entry) : std::nullopt;
            if (!handle) continue;
            std::istringstream its(read_file("/proc/" + std::to_string(pid) + "/cgroup"));
            for (std::string line; std::getline(its, line);)
                if (line.ends_with(member_line_end)) (void)handle->signal(SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_dir.clear();
}

int join_in_child(int descriptor) noexcept {
    // "0" is the writing process itself.
    return ::write(descriptor, "0", 1) == 1 ? 0 : errno;
}

}  // namespace pellora::agent
