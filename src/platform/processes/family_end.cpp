#include "platform/processes/family_end.hpp"

#include <unistd.h>

#include "platform/processes/child_reaper.hpp"
#include "platform/processes/family_halt.hpp"

namespace pellora::platform {

std::vector<StuckProcess> end_descendants(pid_t root, std::chrono::milliseconds limit,
                                          const std::function<bool(const ProcessEntry&)>& taken) {
    const HaltedFamily family = halt_descendants(root, std::chrono::steady_clock::now() + halt_limit, taken);
    kill_halted(family);
    std::vector<ProcessHandle> killed;
    for (const auto& entry : family.stopped)
        if (auto handle = ProcessHandle::open(entry)) killed.push_back(std::move(*handle));
    ProcessHandle::wait_for_all(killed, limit);
    // A killed process still there that the kernel doesn't hold is on its
    // way out (a busy machine takes a moment to run its end): only one in D
    // is held for good.
    std::vector<StuckProcess> stuck;
    for (const auto& handle : killed)
        if (handle.running() && held_by_kernel(handle.pid())) stuck.push_back({handle.pid(), process_name(handle.pid())});
    return stuck;
}

std::vector<StuckProcess> end_inherited_orphans(std::uint64_t since, std::chrono::milliseconds limit) {
    const pid_t own_session = ::getsid(0);
    auto stuck = end_descendants(::getpid(), limit, [&](const ProcessEntry& child) {
        if (child.sid == own_session || child.start_time < since) return false;
        auto held = ChildClaims::hold();
        return !ChildClaims::claimed(child.pid);
    });
    (void)reap_inherited_children();
    return stuck;
}

std::string process_name(pid_t pid) {
    std::string name = read_kernel_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace pellora::platform
