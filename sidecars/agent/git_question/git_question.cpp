/*
 * Turns this process into a confined git: it finds git on the PATH, prepares the confinement,
 * applies it to itself and calls execve. Git's exit status is then this program's own. One copy of
 * the environment serves the search, the confinement and git's settings.
 */
#include "git_question/git_question.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "confinement/confinement.hpp"
#include "platform/processes/exec_strings.hpp"
#include "tools/command_runner.hpp"

extern char** environ;

namespace pellora::agent {
namespace {

constexpr int cant_run = 125;

int fail(const std::string& why) {
    std::fprintf(stderr, "pellora-git-question: %s\n", why.c_str());
    return cant_run;
}

// Splits at the first equals sign, so "A=b=c" gives A the value "b=c". An entry without one is
// dropped, and of a repeated name the first stays.
std::map<std::string, std::string> own_environment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos) env.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return env;
}

}  // namespace

int run_git_question(std::span<char* const> args) {
    if (args.empty()) return fail("usage: pellora-git-question SESSION ARG…");
    const std::filesystem::path session = args[0];
    const auto env = own_environment();
    auto git = program_on_path("git", env);
    if (!git) return fail("there is no git on the agent’s PATH");
    // Read freely but for terminals and consoles; a git PATH finds in the
    // person's home may run, that file alone.
    auto confinement = prepare_confinement(ConfinementNeed{.programs = {"git"}}, session, env);
    if (!confinement) return fail("it can’t be confined: " + confinement.error());
    // No fork comes before this: the limits fall on this process, which then becomes git.
    if (int failed = (*confinement)->apply_in_child(); failed != 0)
        return fail(std::string("it can’t be confined: ") + std::strerror(failed));
    // Nothing of the app's reaches it but its input and outputs.
    ::close_range(3, ~0U, 0);
    // SESSION alone leaves this empty, and git runs without arguments.
    std::vector<std::string> git_args(args.begin() + 1, args.end());
    auto argv = platform::command_line(*git, git_args);
    auto envp = platform::environment_from(with_git_settings(env, true));
    ::execve(git->c_str(), argv.data(), envp.data());
    // Reached only when execve fails, as success doesn't return.
    return fail("the git on the agent’s PATH, " + git->string() + ", can’t run confined: " + std::strerror(errno));
}

}  // namespace pellora::agent
