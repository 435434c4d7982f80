/*
 * Runs git as a child process with a controlled environment and a time limit, and turns its output
 * into text or a tree entry. run_git does the work: two threads drain the child's pipes while the
 * calling thread polls for its end. git_text and tree_entry build on it and keep two failures
 * apart: git that couldn't be run, and git that ended with a failure status. Once the reader
 * threads have started, each way out of run_git must join them.
 */
#include "visibility/git_runner.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/processes/piped_child.hpp"
#include "sessions/process_tree.hpp"
#include "sessions/terminals/terminal_reader.hpp"
#include "visibility/visibility_config.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace pellora::visibility {
namespace {

// The first five are only dropped from the inherited environment; the last four are dropped and
// then set again to fixed values.
constexpr std::array<std::string_view, 9> replaced_variables = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_COMMON_DIR",
    "GIT_TERMINAL_PROMPT", "GIT_OPTIONAL_LOCKS", "GIT_LFS_SKIP_SMUDGE", "GIT_LITERAL_PATHSPECS"};

std::vector<std::string> git_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // An entry without "=" counts as a name in full, since substr then takes the whole text.
        std::string_view name = text.substr(0, text.find('='));
        if (std::ranges::find(replaced_variables, name) == replaced_variables.end()) env.emplace_back(text);
    }
    // Added after the inherited copies were filtered out, so each of these names occurs once and
    // its value isn't left to which duplicate a program reads first.
    for (const char* set : {"GIT_TERMINAL_PROMPT=0", "GIT_OPTIONAL_LOCKS=0", "GIT_LFS_SKIP_SMUDGE=1",
                            "GIT_LITERAL_PATHSPECS=1"})
        env.emplace_back(set);
    return env;
}

// Owns the descriptor and closes it. End of stream comes only when every process holding the write
// end has closed it, not merely when git exits; a read error other than EINTR also ends the loop,
// keeping what was read.
void read_to_end(int fd, std::string& into) {
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        into.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
}

}  // namespace

std::expected<GitOutput, std::string> run_git(const fs::path& folder, const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) {
    const char* path = std::getenv("PATH");
    auto program = core::find_executable_on_path(path ? path : "", "git");
    if (!program) return std::unexpected(std::error_code(ENOENT, std::generic_category()).message());

    // Options for git itself must stand before the subcommand, so the caller's arguments are
    // appended after these. Turning core.fsmonitor off keeps a repository's configuration from
    // having a monitor program started.
    platform::PipedChildSpec spec{*program, {"-c", "core.fsmonitor=false", "-C", folder.string()}, git_environment()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    auto start = std::chrono::steady_clock::now();
    auto child = platform::spawn_piped_child(spec);
    if (!child) return std::unexpected(child.error().message());

    GitOutput output;
    // Both pipes are drained at once: if only one were read, git could block on the other when it
    // filled up and never exit. The threads write into output, which must outlive them.
    std::thread out_reader(read_to_end, child->stdout_fd, std::ref(output.out));
    std::thread err_reader(read_to_end, child->stderr_fd, std::ref(output.err));
    auto join_readers = [&] {
        out_reader.join();
        err_reader.join();
    };

    // The wait doubles from 1 ms through 2, 4, 8 and 16 to a ceiling of 25, so short runs answer
    // quickly and long ones cost little.
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        int status = 0;
        pid_t ended = ::waitpid(child->pid, &status, WNOHANG);
        if (ended < 0 && errno == EINTR) continue;
        if (ended < 0) {
            // The text is taken before killpg, which could overwrite errno.
            std::string failure = std::error_code(errno, std::generic_category()).message();
            // Git was reaped elsewhere; what it started may still hold the pipes.
            ::killpg(child->pid, SIGKILL);
            join_readers();
            return std::unexpected(failure);
        }
        // Joining comes before the answer, so out and err are complete and no thread still writes
        // to them.
        if (ended == child->pid) {
            join_readers();
            // An end by signal isn't an exit, so it counts as a failure too.
            output.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            return output;
        }
        // Tested after waitpid, so a git that has ended by this poll still counts as finished. The
        // order below matters: kill, reap so that no zombie stays, then join.
        if (std::chrono::steady_clock::now() - start >= limit) {
            // A helper git started (a credential or filter program) shares
            // its pipes: the whole family goes, or the readers never end.
            sessions::kill_process_tree(child->pid, sessions::always_ours);
            while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
            }
            join_readers();
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            return std::unexpected(fmt::format("git didn\u2019t finish within {} seconds and was stopped", seconds));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
}

std::string first_error_line(const std::string& err) {
    std::string text = sessions::decode_utf8_lossy(err);
    // Without a line feed the whole text is taken; "fatal: x\r\nmore" gives "fatal: x".
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return core::sanitize_text(line, core::Newlines::ToSpace);
}

// Success with no output gives an empty text, not an error, so callers that need a value must test
// for that.
std::expected<std::string, std::string> git_text(const fs::path& folder, const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) {
    auto ran = run_git(folder, args, limit);
    if (!ran) return std::unexpected("git couldn\u2019t be run: " + ran.error());
    if (!ran->success) {
        std::string line = first_error_line(ran->err);
        return std::unexpected(ran->err.empty() ? std::string("git failed") : line);
    }
    return trim_white(sessions::decode_utf8_lossy(ran->out));
}

std::expected<std::optional<TreeEntry>, std::string> tree_entry(const fs::path& folder, const std::string& revision,
                                                                const std::string& path) {
    // With -z git leaves unusual paths unquoted and ends entries with a NUL.
    // GIT_LITERAL_PATHSPECS=1 in the environment makes a "*" in the path mean itself.
    auto ran = run_git(folder, {"ls-tree", "-z", revision, "--", path});
    if (!ran) return std::unexpected("git couldn\u2019t be run: " + ran.error());
    if (!ran->success) {
        std::string line = trim_white(first_error_line(ran->err));
        return std::unexpected(line.empty() ? std::string("git ls-tree failed") : line);
    }
    std::string text = sessions::decode_utf8_lossy(ran->out);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    auto tab = text.find('\t');
    // Git succeeds with empty output when the commit lacks the path, so no tab means no entry.
    if (tab == std::string::npos) return std::nullopt;
    // Only the part before the tab is split at spaces: "100644 blob 1a2b\tmy file.txt" gives three
    // words, and the path keeps its space.
    std::istringstream info(text.substr(0, tab));
    TreeEntry entry;
    info >> entry.mode >> entry.type >> entry.object;
    entry.path = text.substr(tab + 1);
    return entry;
}

}  // namespace pellora::visibility
