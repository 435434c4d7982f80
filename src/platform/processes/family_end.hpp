#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/processes/process_table.hpp"

namespace pellora::platform {

// A process that a KILL did not end in the time given: the kernel holds it
// (a read from a file system that never answers), and it ends as soon as
// the kernel lets it go; until then it can run nothing.
struct StuckProcess {
    pid_t pid = 0;
    std::string name;
};

// How long stopping a family may take before what it stopped is killed
// anyway. A halt settles in milliseconds, but on a busy machine each process
// takes a while to come to its stop, and a first walk may pass many
// thousands of ended children that a stopped parent kept (a chain that went
// on forking below a held init); only something that keeps continuing the
// family's processes makes it run to the end of this.
inline constexpr std::chrono::seconds halt_limit{20};

// Kills the children of `root` that `taken` accepts (all of them without
// it) and every process that descends from them, all stopped first so that
// none can fork meanwhile (family_halt.hpp), however long that takes up to
// `halt_limit`. `root` is a pid the caller holds for sure (this process,
// its own child not yet reaped, or a process it just checked). Then waits
// up to `limit` for them to end; answers those still there that the kernel
// holds. Processes out of reach (another user's, through a set-user-id
// program) are left alone.
[[nodiscard]] std::vector<StuckProcess> end_descendants(
    pid_t root, std::chrono::milliseconds limit, const std::function<bool(const ProcessEntry&)>& taken = {});

// The orphans this process (a subreaper) inherited from runs since
// `since` (a start time): its children that it did not start itself (not
// claimed), out of its own session (every run starts one of its own), with
// everything they started, ended as end_descendants does.
[[nodiscard]] std::vector<StuckProcess> end_inherited_orphans(std::uint64_t since, std::chrono::milliseconds limit);

// The name the kernel gives a process (its command's), or "" once it has gone.
[[nodiscard]] std::string process_name(pid_t pid);

}  // namespace pellora::platform
