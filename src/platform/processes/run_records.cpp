#include "platform/processes/run_records.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/processes/mount_table.hpp"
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

std::string boot_id() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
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

std::optional<Recorded> read_record(const fs::path& file) {
    std::ifstream in(file);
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

// The cgroups a record holds that are still there: the run's own, or with
// `runs_below` those of the runs `pid` made below `cgroup`.
std::vector<std::string> cgroups_of(pid_t pid, const std::string& cgroup, bool runs_below) {
    std::vector<std::string> found;
    if (cgroup.empty()) return found;
    std::error_code error;
    if (!runs_below) {
        if (fs::exists(cgroup, error)) found.push_back(cgroup);
        return found;
    }
    const std::string prefix = "pellora-run-" + std::to_string(pid) + "-";
    for (const auto& entry : fs::directory_iterator(cgroup, error))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path().string());
    return found;
}

}  // namespace

void keep_run_records_in(fs::path folder) {
    std::lock_guard held(folder_lock());
    records_folder() = std::move(folder);
}

std::unique_ptr<RunRecord> RunRecord::write(pid_t pid, const std::string& about, const std::string& cgroup, bool runs_below) {
    fs::path folder;
    {
        std::lock_guard held(folder_lock());
        folder = records_folder();
    }
    auto self = read_process(::getpid());
    auto child = read_process(pid);
    if (folder.empty() || !self || !child) return nullptr;
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path file = folder / (std::to_string(::getpid()) + "-" + std::to_string(pid) + "-" +
                                    std::to_string(child->start_time) + ".run");
    std::ostringstream text;
    text << "boot " << boot_id() << "\nowner " << self->pid << " " << self->start_time << "\nprocess " << pid << " "
         << child->start_time << "\nbelow " << (runs_below ? 1 : 0) << "\ncgroup " << cgroup << "\nabout " << about << "\n";
    const std::string bytes = text.str();
    const fs::path part = file.string() + ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written || ::rename(part.c_str(), file.c_str()) != 0) {
        ::unlink(part.c_str());
        return nullptr;
    }
    return std::unique_ptr<RunRecord>(new RunRecord(file, pid, cgroup, runs_below));
}

RunRecord::~RunRecord() {
    if (cgroups_of(m_pid, m_cgroup, m_runs_below).empty()) ::unlink(m_file.c_str());
}

std::vector<LeftRun> end_runs_left_over() {
    fs::path folder;
    {
        std::lock_guard held(folder_lock());
        folder = records_folder();
    }
    std::vector<LeftRun> ended;
    if (folder.empty()) return ended;
    const std::string boot = boot_id();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".run") continue;
        auto record = read_record(entry.path());
        // Another start of this program that still runs keeps its own.
        if (record && record->boot == boot && still_the_same(record->owner, record->owner_start)) continue;
        bool keep = false;
        if (record && record->boot == boot) {
            LeftRun left{record->about};
            if (auto process = still_the_same(record->pid, record->start)) {
                // A run's init or the built-in agent is a subreaper: while
                // it lives, everything of its runs descends from it.
                auto family = descendants_of(process->pid, read_process_table());
                left.ended = 1 + static_cast<std::size_t>(std::count_if(family.begin(), family.end(),
                                                                         [](const ProcessEntry& entry) { return !has_ended(entry); }));
                left.stuck = end_descendants(process->pid, 1s);
                if (auto handle = ProcessHandle::open(*process)) {
                    (void)handle->signal(SIGKILL);
                    handle->wait(1s);
                }
            }
            // What is in them is the run's too, the process the kernel
            // holds among it, which keeps its cgroup.
            for (const auto& cgroup : cgroups_of(record->pid, record->cgroup, record->runs_below))
                left.whole = remove_cgroup(cgroup) && left.whole;
            keep = !left.stuck.empty() || !left.whole;
            if (left.ended > 0 || keep) ended.push_back(std::move(left));
        }
        if (!keep) fs::remove(entry.path(), error);
    }
    return ended;
}

}  // namespace pellora::platform
