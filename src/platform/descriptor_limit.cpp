#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

namespace pellora::platform {
namespace {

// Written once at start-up, before any thread or child exists.
rlimit g_started_with{};
bool g_raised = false;

}  // namespace

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
    g_started_with = limit;
    g_raised = true;
}

void restore_descriptor_limit_in_child() {
    if (g_raised) (void)::setrlimit(RLIMIT_NOFILE, &g_started_with);
}

}  // namespace pellora::platform
