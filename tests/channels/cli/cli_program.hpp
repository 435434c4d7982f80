#pragma once

// The backend command line run as the program it is: the built pellora-cli,
// or the in-session `pellora` command (the app's own program, reached by a
// link of that name) that hands it on, with an environment of the test's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/processes/exec_strings.hpp"

namespace pellora::testing {

struct ProgramRun {
    int exit_code = -1;
    std::string out;  // what it printed on its standard output
    std::string err;  // and on its error output
};

inline std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `program` in `cwd` with exactly `env` and waits for it; its error
// output goes to `out_file` with ".err" added.
inline ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::filesystem::path& cwd,
                              const std::filesystem::path& out_file) {
    auto argv = platform::command_line(program, args);
    platform::ExecStrings envp(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::filesystem::path err_file = out_file.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    if (spawned != 0) return run;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = file_text(out_file);
    run.err = file_text(err_file);
    return run;
}

// The in-session `pellora` command in `folder`: a link to the built program.
inline std::filesystem::path in_session_command(const std::filesystem::path& folder) {
    const std::filesystem::path link = folder / "pellora";
    if (!std::filesystem::is_symlink(link)) {
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(std::filesystem::path(PELLORA_BINARY_DIR) / "src" / "pellora", link);
    }
    return link;
}

inline const std::filesystem::path built_cli = std::filesystem::path(PELLORA_BINARY_DIR) / "src" / "pellora-cli";

}  // namespace pellora::testing
