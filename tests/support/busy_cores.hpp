#pragma once

// One busy loop per core for as long as this lives, as a person's machine
// often has beside the app: what ends a run must not be outrun by a process
// that forks and ends at once when the end itself waits for a core.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace pellora::testing {

class BusyCores {
public:
    BusyCores() {
        for (unsigned core = 0; core < std::max(1u, std::thread::hardware_concurrency()); ++core) {
            pid_t pid = ::fork();
            if (pid == 0) {
                volatile bool spinning = true;
                while (spinning) {
                }
            }
            if (pid > 0) m_loops.push_back(pid);
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    ~BusyCores() {
        for (pid_t pid : m_loops) ::kill(pid, SIGKILL);
        for (pid_t pid : m_loops) ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_loops;
};

}  // namespace pellora::testing
