/*
 * Runs one sign-in from the shell's first line to a stored credential. The provider named there
 * picks a table row, whose grant decides which flow fetches the tokens. Two credential requests
 * then store them: the first brings a lease, the second hands it back with the credential. A
 * failure sends a fatal line and gives 1, while a cancelled run ends without one and gives 0.
 */
#include "login/login_mode.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "login/login_channel.hpp"
#include "login/login_table.hpp"
#include "login/oauth_flows.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

int fatal(LoginChannel& channel, std::string_view message) {
    channel.send({{"t", "fatal"}, {"message", message}});
    return 1;
}

}  // namespace

int run_login_mode() {
    LoginChannel channel(STDIN_FILENO, STDOUT_FILENO);
    auto init = channel.read_init();
    if (!init) return fatal(channel, "The sign-in didn’t start properly.");
    std::string provider = init->contains("provider") && (*init)["provider"].is_string()
                               ? (*init)["provider"].get<std::string>()
                               : "";
    auto row = find_login_row(provider);
    if (!row) return fatal(channel, "This build of the pellora agent can’t sign in to this service.");
    // The shell's cancel and its answers to credential requests come in through this thread, so it
    // has to run before a flow waits or a request is made.
    channel.start_reading();

    auto tokens = row->grant == LoginGrant::DeviceCode ? run_device_code(*row, channel)
                                                       : run_authorization_code(*row, channel);
    if (!tokens) return tokens.error().cancelled ? 0 : fatal(channel, tokens.error().message);

    // The shell stores the credential; a lease keeps other writers of it away meanwhile.
    auto begun = channel.request("cred.modify_begin", {{"providerId", provider}});
    if (!begun) return channel.cancelled() ? 0 : fatal(channel, begun.error());
    std::string lease = begun->is_object() && begun->contains("lease") && (*begun)["lease"].is_string()
                            ? (*begun)["lease"].get<std::string>()
                            : "";
    // The expiry is 0 here when the service named no lifetime.
    json credential = {{"type", "oauth"}, {"access", tokens->access}, {"refresh", tokens->refresh},
                       {"expires", tokens->expires_ms}};
    auto stored = channel.request("cred.modify_end",
                                  {{"providerId", provider}, {"lease", lease}, {"write", true}, {"credential", credential}});
    if (!stored) return channel.cancelled() ? 0 : fatal(channel, stored.error());
    channel.login("done");
    return 0;
}

}  // namespace pellora::agent
