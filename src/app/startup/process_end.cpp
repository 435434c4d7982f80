/*
 * Flushes the open output streams, then leaves through _exit, which skips atexit handlers and
 * static destructors.
 */
#include "app/startup/process_end.hpp"

#include <cstdio>

#include <unistd.h>

namespace pellora::app {

void end_process(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace pellora::app
