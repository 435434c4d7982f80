#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace pellora::platform {

// A program to run with its outputs captured.
struct PipedChildSpec {
    std::filesystem::path program;  // an absolute path; nothing is looked up
    std::vector<std::string> args;  // after the program's own name
    std::vector<std::string> env;   // the whole environment, NAME=VALUE
};

// A started child: its pid (the leader of a process group of its own, so
// that everything it starts can be stopped with it) and our read ends of
// its standard output and error output, which the holder closes.
struct PipedChild {
    pid_t pid = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// Starts the program with standard input on the null device, both outputs
// on pipes, default signal handling, and no other descriptor of ours open
// in it. The system's error when it can't be started.
[[nodiscard]] std::expected<PipedChild, std::error_code> spawn_piped_child(const PipedChildSpec& spec);

}  // namespace pellora::platform
