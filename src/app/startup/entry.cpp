/*
 * Chooses at start-up between the desktop application and command mode, from two environment
 * variables and the name the program was called by. Command mode collects the arguments and
 * surroundings, asks the session command what to do, then either prints its answer or runs another
 * program and passes on its exit code. It ends the process itself, so the desktop start is reached
 * only when command mode was not chosen.
 */
#include "app/startup/entry.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/startup/run.hpp"
#include "app/commands/session_cli.hpp"
#include "core/text.hpp"
#include "platform/processes/executable_path.hpp"

extern char** environ;

namespace pellora::app {
namespace {

// Arguments and variables that are not UTF-8 are kept with each bad byte
// replaced by U+FFFD, so the command still sees every entry.
std::string as_text(std::string_view bytes) {
    if (core::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = 1;
        unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        // A bad sequence costs one byte, and reading resumes at the next. In "a", FF, "b" the lead
        // FF asks for 4 bytes where 2 are left, so it becomes U+FFFD and "b" is kept.
        if (lead >= 0x80 && (i + length > bytes.size() || !core::is_valid_utf8(bytes.substr(i, length)))) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

CliContext command_context() {
    CliContext context;
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    // A working folder or executable path that can't be determined stays unset instead of stopping
    // the command.
    if (!error) context.working_dir = cwd;
    if (auto exe = platform::executable_path()) {
        auto canonical = std::filesystem::canonical(*exe, error);
        if (!error) context.executable = canonical;
    }
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        context.environment.emplace(as_text(text.substr(0, equals)), as_text(text.substr(equals + 1)));
    }
    context.output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    context.progress_notes = true;
    return context;
}

[[noreturn]] void run_command_mode(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(as_text(argv[i]));
    CliResult result = session_cli_main(args, command_context());
    // A complete answer is printed here, output before errors, and no child process is started.
    if (auto* answer = std::get_if<CliAnswer>(&result)) {
        std::fwrite(answer->out.data(), 1, answer->out.size(), stdout);
        std::fflush(stdout);
        std::fwrite(answer->err.data(), 1, answer->err.size(), stderr);
        std::fflush(stderr);
        std::exit(answer->exit_code);
    }
    const auto& program = std::get<CliRunProgram>(result).program;
    std::string program_text = program.string();
    std::vector<char*> child_argv{program_text.data()};
    // The child gets the original argument bytes, not the repaired text given to the session
    // command, so file names that are not UTF-8 reach it intact.
    for (int i = 1; i < argc; ++i) child_argv.push_back(argv[i]);
    child_argv.push_back(nullptr);
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, program_text.c_str(), nullptr, nullptr, child_argv.data(), environ);
    if (error != 0) {
        std::fprintf(stderr, "error: Couldn’t run the pellora CLI: %s (internal)\n", std::strerror(error));
        std::exit(1);
    }
    int status = 0;
    // A signal can interrupt the wait before the child ends; EINTR therefore means waiting again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "error: Couldn’t run the pellora CLI: %s (internal)\n", std::strerror(errno));
            std::exit(1);
        }
    }
    // An exit code of 3 is passed on as 3, while a child ended by a signal gives 1.
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

std::string_view file_stem(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot belongs to the name: "/opt/pellora.bin" gives "pellora", but ".pellora" stays
    // whole.
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

Mode choose_mode(const ModeInputs& inputs) {
    // Both variables and a program name are required; whatever is missing or doubtful leads to the
    // desktop.
    if (!inputs.panel_url_set || !inputs.agent_token_set || !inputs.argv0) return Mode::Desktop;
    std::string_view argv0 = *inputs.argv0;
    if (file_stem(argv0) != "pellora") return Mode::Desktop;
    std::filesystem::path path(argv0);
    // A bare "pellora" has no folder to inspect and counts as a command call.
    if (path.parent_path().empty()) return Mode::Command;
    std::error_code error;
    // Looks at the link itself. Following it would report the target's type, and the symlink test
    // below could not succeed.
    auto status = std::filesystem::symlink_status(path, error);
    if (error || status.type() == std::filesystem::file_type::not_found) return Mode::Desktop;
    return std::filesystem::is_symlink(status) ? Mode::Command : Mode::Desktop;
}

void run_session_cli_or_app(int argc, char** argv) {
    platform::remember_executable_path();
    ModeInputs inputs;
    // Being set is enough; a variable with an empty value counts too.
    inputs.panel_url_set = std::getenv("PELLORA_PANEL_URL") != nullptr;
    inputs.agent_token_set = std::getenv("PELLORA_AGENT_TOKEN") != nullptr;
    if (argc > 0 && argv[0]) inputs.argv0 = std::string_view(argv[0]);
    if (choose_mode(inputs) == Mode::Command) run_command_mode(argc, argv);
    run_app(argc, argv);
}

}  // namespace pellora::app
