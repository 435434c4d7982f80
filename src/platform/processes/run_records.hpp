#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/processes/family_end.hpp"

namespace pellora::platform {

// Records, on disk, of the processes this program started that a run may
// outlive it in: a run's init, and the built-in agent, whose commands are
// runs of their own. Killed while one of them could not be ended (a process
// of the run stopped or traced its init, or stopped the built-in agent), this
// program ends them at its next start: by then its own cgroup, or its pid,
// may be another, so each record names the process, when it started, and
// the cgroups it holds. Nothing is recorded until a folder is set.
void keep_run_records_in(std::filesystem::path folder);

// The record of one such process, removed as it goes, unless a cgroup it
// names is still there (a process the kernel holds keeps it): the next
// start looks again.
class RunRecord {
public:
    // Records `pid` (this program's child, not yet reaped), described for
    // the log by `about`. `cgroup`: the run's own cgroup folder, or empty.
    // With `runs_below`, the cgroups of the runs `pid` starts itself (below
    // its own cgroup, named after it) belong to it too.
    [[nodiscard]] static std::unique_ptr<RunRecord> write(pid_t pid, const std::string& about, const std::string& cgroup,
                                                          bool runs_below);
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;
    ~RunRecord();

private:
    RunRecord(std::filesystem::path file, pid_t pid, std::string cgroup, bool runs_below)
        : m_file(std::move(file)), m_pid(pid), m_cgroup(std::move(cgroup)), m_runs_below(runs_below) {}

    std::filesystem::path m_file;
    pid_t m_pid;
    std::string m_cgroup;
    bool m_runs_below;
};

// What a start found of an earlier one's runs and ended.
struct LeftRun {
    std::string about;
    std::size_t ended = 0;  // processes ended
    std::vector<StuckProcess> stuck;
    bool whole = true;  // false while a cgroup of it still holds a process the kernel holds
};

// At a start: ends everything the records of earlier starts (whose program
// has ended) name that still runs, with its descendants and cgroups, and
// removes those records; one whose processes the kernel still holds stays
// for the next start. The records lie in the person's data folder, where a
// process of a run may write too, so a record is taken only for what it
// could name: it ends a process only while it is the one recorded (pid and
// start time) and a run's init or this program's built-in agent, and
// removes only run cgroups (named as this program names them, on a cgroup
// v2 mount) of a process that no longer runs, and no other folder.
[[nodiscard]] std::vector<LeftRun> end_runs_left_over();

}  // namespace pellora::platform
