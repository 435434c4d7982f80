// pellora-cli: the backend command line of agents. In a session it signs in
// with the credentials.json the app handed the session (PELLORA_CONFIG_DIR);
// elsewhere with the one `auth login --device` keeps in ~/.config/pellora.
// It prints one answer line {ok, data, error} with --json or
// PELLORA_OUTPUT=json and text otherwise, and exits as the in-session
// `pellora` command does. No token ever reaches its output.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "auth_commands.hpp"
#include "channels/channel_post.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "sign_in_place.hpp"
#include "skill_install.hpp"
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

// The outcome printed, with any token text it holds taken out.
sessions::CliOutput shown(bool json_mode, cli::Outcome outcome, const pellora::channels::SecretList& secrets) {
    json data = outcome ? outcome->data : outcome.error();
    pellora::channels::strip_channel_secrets(data);
    pellora::channels::redact_channel_secrets(data, secrets);
    if (!outcome) return sessions::cli_error_body(json_mode, data);
    return sessions::cli_print_ok(json_mode, data, outcome->text);
}

// The code goes to standard error at once: an agent reads it while the
// command still waits for the approval.
cli::LoginIo login_io() {
    return {.say = [](std::string_view line) {
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
            },
            .sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); }};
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
    if (invocation->global.version) return print(sessions::cli_print_ok(json_mode, cli::version_json(), cli::version_text()));
    if (invocation->global.help)
        return print(sessions::cli_print_ok(json_mode, cli::schema_json(invocation->words), cli::schema_text(invocation->words)));
    if (invocation->spec->words.front() == "schema")
        return print(sessions::cli_print_ok(json_mode, cli::schema_json(), cli::schema_text()));
    if (auto refused = cli::refused_before_running(*invocation, around)) return print(sessions::cli_error_body(json_mode, *refused));
    const auto& words = invocation->spec->words;
    if (words == std::vector<std::string>{"skill", "install"}) return print(shown(json_mode, cli::skill_install(*invocation, around), {}));
    if (words == std::vector<std::string>{"auth", "login"})
        return print(shown(json_mode, cli::auth_login(*invocation, around, login_io()), {}));

    auto folder = cli::sign_in_folder(around);
    auto profile = invocation->global.profile ? invocation->global.profile : around.var("PELLORA_PROFILE");
    std::optional<cli::SignIn> sign_in;
    if (folder && profile.value_or("default") == "default") sign_in = cli::read_sign_in(*folder);
    if (!sign_in && words == std::vector<std::string>{"auth", "status"})
        return print(shown(json_mode, cli::auth_status_signed_out(), {}));
    if (!sign_in)
        return print(cli::in_session(around)
                         ? sessions::cli_print_error(json_mode, "authentication_required",
                                                     "This session isn’t signed in to pellora. Reopen it from pellora.")
                         : sessions::cli_print_error(json_mode, "authentication_required",
                                                     "Not signed in to pellora. Run pellora auth login --device."));
    const std::string& signed_in_base = sign_in->credentials.api_url;
    if (invocation->global.api_url)
        if (auto refused = cli::refuse_other_origin(*invocation->global.api_url, signed_in_base))
            return print(sessions::cli_error_body(json_mode, *refused));
    cli::Backend backend(*sign_in, invocation->global.api_url.value_or(signed_in_base), timeout_of(invocation->global));

    auto outcome = cli::run_command(*invocation, backend, around);
    // The sign-in never shows, neither as it was read nor as renewed.
    return print(shown(json_mode, std::move(outcome),
                       {backend.credentials().access_token, backend.credentials().refresh_token,
                        sign_in->credentials.access_token, sign_in->credentials.refresh_token}));
}
