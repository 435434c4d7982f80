#include "platform/processes/run_records.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/processes/executable_path.hpp"
#include "platform/processes/family_halt.hpp"
#include "platform/processes/process_table.hpp"
#include "platform/processes/run_cgroup.hpp"

namespace pellora::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::mutex& folder_lock() {
    static std::mutex lock;
    return lock;
}

fs::path& records_folder() {
    static fs::path folder;
    return folder;
}

fs::path current_folder() {
    std::lock_guard held(folder_lock());
    return records_folder();
}

// The records folder, opened without following a link: a process of a run
// may write in the data folder too, and a link put in its place must lead
// neither a record's write nor a start's removals elsewhere.
int open_folder(const fs::path& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

std::string boot_id() {
    std::string id = read_kernel_file("/proc/sys/kernel/random/boot_id").value_or("");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

struct Recorded {
    std::string boot;
    pid_t owner = 0;
    std::uint64_t owner_start = 0;
    pid_t pid = 0;
    std::uint64_t start = 0;
    std::string cgroup;
    bool runs_below = false;
    std::string about;
};

std::optional<std::string> read_at(int folder, const char* name) {
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 64 * 1024;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

std::optional<Recorded> parse_record(const std::string& text) {
    std::istringstream in(text);
    Recorded record;
    for (std::string line; std::getline(in, line);) {
        auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        std::istringstream words(value);
        if (key == "boot") record.boot = value;
        else if (key == "owner") words >> record.owner >> record.owner_start;
        else if (key == "process") words >> record.pid >> record.start;
        else if (key == "below") record.runs_below = value == "1";
        else if (key == "cgroup") record.cgroup = value;
        else if (key == "about") record.about = value;
    }
    if (record.pid <= 1 || record.owner <= 1 || record.boot.empty()) return std::nullopt;
    return record;
}

// The process the pid names now, when it is the one that was recorded.
std::optional<ProcessEntry> still_the_same(pid_t pid, std::uint64_t start) {
    auto entry = read_process(pid);
    if (!entry || entry->start_time != start || has_ended(*entry)) return std::nullopt;
    return entry;
}

// The program a process runs, as its /proc link names it ("… (deleted)"
// once the file was replaced); empty where it can't be read (an undumpable
// process of the same user, as a run's init is).
std::string program_of(pid_t pid) {
    std::error_code error;
    std::string target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    if (error) return {};
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return target;
}

// A record names a process the next start may end only when it is what this
// program records: a run's init (by its name; it shows no program to its
// own user), or, for a record of the runs below it, the built-in agent
// beside this program. A record written by a process of a run can name
// anything.
bool recordable(const Recorded& record, pid_t pid) {
    if (!record.runs_below) return process_name(pid) == "pellora-init";
    auto self = executable_path();
    return self && program_of(pid) == (self->parent_path() / "pellora-agent").string();
}

// Whether `folder` is a cgroup folder on a cgroup v2 mount named as this
// program names a run's ("pellora-run-<pid>-<n>", <pid> the process that
// made it), and no folder else. `maker` is that pid.
bool is_run_cgroup(const fs::path& folder, pid_t maker) {
    if (!folder.is_absolute() || folder.lexically_normal() != folder) return false;
    const std::string prefix = "pellora-run-" + std::to_string(maker) + "-";
    const std::string name = folder.filename().string();
    std::size_t count = 0;
    const char* digits = name.c_str() + prefix.size();
    if (!name.starts_with(prefix) ||
        std::from_chars(digits, name.c_str() + name.size(), count).ptr != name.c_str() + name.size() || count == 0)
        return false;
    struct statfs where {};
    struct stat info {};
    return ::statfs(folder.c_str(), &where) == 0 && where.f_type == CGROUP2_SUPER_MAGIC &&
           ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The cgroups a record holds that are still there: the run's own, or with
// `runs_below` those of the runs the recorded process made below `cgroup`;
// only run cgroups of the process that made them, never another folder.
std::vector<std::string> cgroups_of(const Recorded& record) {
    std::vector<std::string> found;
    if (record.cgroup.empty()) return found;
    const fs::path named(record.cgroup);
    if (!record.runs_below) {
        if (is_run_cgroup(named, record.owner)) found.push_back(record.cgroup);
        return found;
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(named, error))
        if (is_run_cgroup(entry.path(), record.pid)) found.push_back(entry.path().string());
    return found;
}

// Whether a process that makes runs' cgroups (this program, or its
// built-in agent) has the pid now: a later start's cgroups may carry the
// same pid in their names.
bool maker_runs(pid_t pid) {
    auto self = executable_path();
    if (!self || !read_process(pid)) return false;
    const std::string program = program_of(pid);
    return program == self->string() || program == (self->parent_path() / "pellora-agent").string();
}

}  // namespace

void keep_run_records_in(fs::path folder) {
    std::lock_guard held(folder_lock());
    records_folder() = std::move(folder);
}

std::unique_ptr<RunRecord> RunRecord::write(pid_t pid, const std::string& about, const std::string& cgroup, bool runs_below) {
    const fs::path folder = current_folder();
    auto self = read_process(::getpid());
    auto child = read_process(pid);
    if (folder.empty() || !self || !child) return nullptr;
    std::error_code error;
    fs::create_directories(folder, error);
    int dir = open_folder(folder);
    if (dir < 0) return nullptr;
    const std::string name = std::to_string(::getpid()) + "-" + std::to_string(pid) + "-" + std::to_string(child->start_time) + ".run";
    std::ostringstream text;
    text << "boot " << boot_id() << "\nowner " << self->pid << " " << self->start_time << "\nprocess " << pid << " "
         << child->start_time << "\nbelow " << (runs_below ? 1 : 0) << "\ncgroup " << cgroup << "\nabout " << about << "\n";
    const std::string bytes = text.str();
    const std::string part = name + ".part";
    (void)::unlinkat(dir, part.c_str(), 0);
    int fd = ::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
    if (!written || ::renameat(dir, part.c_str(), dir, name.c_str()) != 0) {
        (void)::unlinkat(dir, part.c_str(), 0);
        ::close(dir);
        return nullptr;
    }
    ::close(dir);
    return std::unique_ptr<RunRecord>(new RunRecord(folder / name, pid, cgroup, runs_below));
}

RunRecord::~RunRecord() {
    Recorded self{.owner = ::getpid(), .pid = m_pid, .cgroup = m_cgroup, .runs_below = m_runs_below};
    if (!cgroups_of(self).empty()) return;
    int dir = open_folder(m_file.parent_path());
    if (dir < 0) return;
    (void)::unlinkat(dir, m_file.filename().c_str(), 0);
    ::close(dir);
}

std::vector<LeftRun> end_runs_left_over() {
    std::vector<LeftRun> ended;
    const fs::path folder = current_folder();
    if (folder.empty()) return ended;
    int dir = open_folder(folder);
    if (dir < 0) return ended;
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::dup(dir))) {
        while (dirent* entry = ::readdir(listing))
            if (std::string_view(entry->d_name).ends_with(".run")) names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    const std::string boot = boot_id();
    for (const auto& name : names) {
        auto text = read_at(dir, name.c_str());
        auto record = text ? parse_record(*text) : std::nullopt;
        // Another start of this program that still runs keeps its own.
        if (record && record->boot == boot && still_the_same(record->owner, record->owner_start)) continue;
        bool keep = false;
        if (record && record->boot == boot) {
            LeftRun left{record->about};
            auto process = still_the_same(record->pid, record->start);
            const bool ours = process && recordable(*record, process->pid);
            if (ours) {
                // A run's init or the built-in agent is a subreaper: while
                // it lives, everything of its runs descends from it. It is
                // stopped first, so that it reaps nothing while its family
                // is walked; once it is killed, what it still held (a walk
                // cut short) comes here, and is ended too.
                auto handle = ProcessHandle::open(*process);
                if (handle) (void)handle->signal(SIGSTOP);
                left.ended = 1 + living_descendants_of(process->pid).size();
                left.stuck = end_descendants(process->pid, 5s);
                if (handle) {
                    (void)handle->signal(SIGKILL);
                    handle->wait(1s);
                }
                auto orphans = end_inherited_orphans(process->start_time, 1s);
                left.stuck.insert(left.stuck.end(), orphans.begin(), orphans.end());
            }
            // What is in them is the run's too, the process the kernel
            // holds among it, which keeps its cgroup.
            if (ours || !maker_runs(record->runs_below ? record->pid : record->owner))
                for (const auto& cgroup : cgroups_of(*record)) left.whole = remove_cgroup(cgroup) && left.whole;
            keep = !left.stuck.empty() || !left.whole;
            if (left.ended > 0 || keep) ended.push_back(std::move(left));
        }
        if (!keep) (void)::unlinkat(dir, name.c_str(), 0);
    }
    ::close(dir);
    return ended;
}

}  // namespace pellora::platform
