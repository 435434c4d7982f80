// pellora-agent: the built-in agent program shipped beside pellora. The shell
// starts it with one argument naming the mode and talks to it over its
// standard input and output, one JSON object per line.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "ask/ask_mode.hpp"
#include "catalog/catalog_mode.hpp"
#include "host/host.hpp"
#include "login/login_mode.hpp"

#ifndef PELLORA_RELEASE_BUILD
#include "script/script_player.hpp"
#endif

int main(int argc, char** argv) {
    std::span<char* const> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
#ifndef PELLORA_RELEASE_BUILD
    // Tests of the shell play exact line sequences instead (see script_player.hpp).
    if (const char* script = std::getenv("PELLORA_AGENT_SCRIPT"); script && *script) {
        const char* log = std::getenv("PELLORA_AGENT_LOG");
        pellora::agent::play_script(script, log && *log ? std::optional<std::filesystem::path>(log) : std::nullopt, args);
    }
#endif
    std::string_view mode = args.empty() ? "" : args[0];
    if (mode == "catalog") return pellora::agent::run_catalog_mode();
    if (mode == "host") return pellora::agent::run_host_mode();
    if (mode == "login") return pellora::agent::run_login_mode();
    // A one-shot job's reader of the shell's input is still blocked in a
    // read when the job ends: the process ends at once rather than tear
    // down what that thread holds (every line is written unbuffered).
    if (mode == "ask") std::_Exit(pellora::agent::run_ask_mode());
    if (mode == "draft") std::_Exit(pellora::agent::run_draft_mode());
    std::fprintf(stderr, "usage: pellora-agent catalog|host|login|ask|draft (got \"%.*s\")\n", static_cast<int>(mode.size()),
                 mode.data());
    return 2;
}
