#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace pellora::platform {

// A run's own cgroup (v2), made below this process's where the person's
// session delegates that part of the hierarchy to it. Everything the run
// starts lands in it, and the kernel ends the whole of it at once through
// cgroup.kill: no process can fork its way out while that happens. A
// process of the run may still move itself out (its cgroup is the person's),
// which is why a run in one keeps its init as subreaper too.

// A new, empty cgroup for one run below this process's: its folder, or the
// system's error (EACCES where the hierarchy isn't delegated to the person).
[[nodiscard]] std::expected<std::string, int> make_run_cgroup();
// Kills every process in the cgroup at once, whoever's it is.
void kill_cgroup(const std::string& folder);
// Removes the cgroup with the cgroups made below it, first killing what is
// still in them and waiting until it has gone (so its orphans have been
// handed on); false when one still holds a process after `limit` (a
// process the kernel holds). A zombie stays in its cgroup until it is
// reaped: `reap` runs before each try.
bool remove_cgroup(const std::string& folder, std::chrono::milliseconds limit = std::chrono::seconds(1),
                   const std::function<void()>& reap = {});

// A run's cgroup that a process the kernel holds keeps: removed at a later
// look (remove_cgroups_left, run by the orphans' reaper every second) once
// that process has gone.
void remove_cgroup_later(const std::string& folder);
void remove_cgroups_left();

}  // namespace pellora::platform
