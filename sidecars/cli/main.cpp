// pellora-cli: the backend command line of a session's agents. It signs in
// with the session's credentials.json (PELLORA_CONFIG_DIR), prints one
// answer line {ok, data, error} with --json or PELLORA_OUTPUT=json and text
// otherwise, and exits as the in-session `pellora` command does. No token
// ever reaches its output.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "channels/channel_post.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "sessions/panel/session_cli.hpp"

extern char** environ;

using nlohmann::json;
namespace cli = pellora::cli;
namespace sessions = pellora::sessions;

namespace {

int print(const sessions::CliOutput& output) {
    std::fwrite(output.out.data(), 1, output.out.size(), stdout);
    std::fwrite(output.err.data(), 1, output.err.size(), stderr);
    std::fflush(stdout);
    return output.exit_code;
}

std::chrono::seconds timeout_of(const cli::GlobalFlags& global) {
    unsigned seconds = 60;
    if (global.timeout) {
        auto [end, error] = std::from_chars(global.timeout->data(), global.timeout->data() + global.timeout->size(), seconds);
        if (error != std::errc() || end != global.timeout->data() + global.timeout->size() || seconds == 0) seconds = 60;
    }
    return std::chrono::seconds(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    cli::Surroundings around;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (auto eq = text.find('='); eq != std::string_view::npos)
            around.env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    std::error_code ignored;
    around.cwd = std::filesystem::current_path(ignored);
    const bool json_mode = cli::asks_for_json(args) || around.var("PELLORA_OUTPUT") == std::optional<std::string>("json");

    auto invocation = cli::parse_command_line(args);
    if (!invocation) return print(sessions::cli_print_error(json_mode, "usage", invocation.error()));
    if (invocation->spec->words.front() == "schema")
        return print(sessions::cli_print_ok(json_mode, cli::schema_json(), cli::schema_text()));

    auto folder = around.var("PELLORA_CONFIG_DIR");
    auto profile = invocation->global.profile ? invocation->global.profile : around.var("PELLORA_PROFILE");
    std::optional<cli::SignIn> sign_in;
    if (folder && profile.value_or("default") == "default") sign_in = cli::read_sign_in(*folder);
    if (!sign_in)
        return print(sessions::cli_print_error(json_mode, "authentication_required",
                                               "This session isn’t signed in to pellora. Reopen it from pellora."));
    const std::string api_base = invocation->global.api_url.value_or(sign_in->credentials.api_url);
    cli::Backend backend(*sign_in, api_base, timeout_of(invocation->global));

    auto outcome = cli::run_command(*invocation, backend, around);
    // The session's own sign-in never shows either.
    pellora::channels::SecretList secrets{backend.credentials().access_token, backend.credentials().refresh_token,
                                          sign_in->credentials.access_token, sign_in->credentials.refresh_token};
    json shown = outcome ? outcome->data : outcome.error();
    pellora::channels::strip_channel_secrets(shown);
    pellora::channels::redact_channel_secrets(shown, secrets);
    if (!outcome) return print(sessions::cli_error_body(json_mode, shown));
    return print(sessions::cli_print_ok(json_mode, shown, outcome->text));
}
