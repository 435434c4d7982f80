/*
 * Works out which channel tokens a call needs and fetches them from the pellora app for a
 * session's agent. look_up_accounts reads the accounts from the backend, channel_needs reduces
 * them to ids without duplicates, and hand_tokens asks the app for the tokens of those ids.
 * Outside a session, tokens_out_of_reach tells beforehand that none will come, and
 * outside_session_refusal rewords the backend's refusal afterwards.
 */
#include "channel_tokens.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sessions/panel/session_cli.hpp"
#include "sign_in_place.hpp"

using nlohmann::json;
using pellora::sessions::answer_member;
using pellora::sessions::answer_text;

namespace pellora::cli {
namespace {

// Skips an empty id and keeps the order of first appearance.
void add_once(std::vector<std::string>& list, const std::string& id) {
    if (!id.empty() && std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

}  // namespace

ChannelNeeds channel_needs(const std::vector<json>& accounts) {
    ChannelNeeds needs;
    for (const auto& account : accounts) {
        const json& connection = answer_member(account, "connection");
        const json& destination = answer_member(account, "destination");
        // Only a JSON true skips the account; a missing or other value counts as a connection that
        // needs its token.
        if (answer_member(connection, "broker") == true) continue;
        std::string connection_id = answer_text(connection, "id");
        // The destination fills in for a connection that lacks its id, and below for one that
        // lacks its provider. Two Facebook Pages on one connection give one connection id and two
        // destination ids.
        if (connection_id.empty()) connection_id = answer_text(destination, "connectionId");
        add_once(needs.connections, connection_id);
        std::string provider = answer_text(connection, "provider");
        if (provider.empty()) provider = answer_text(destination, "provider");
        if (provider == "facebook") add_once(needs.destinations, answer_text(destination, "id"));
    }
    return needs;
}

std::expected<std::vector<json>, json> look_up_accounts(Backend& backend, const std::vector<std::string>& destination_ids) {
    std::vector<json> accounts;
    for (const auto& id : destination_ids) {
        // Checked before the id becomes part of a request path. The first bad id or failed lookup
        // ends the whole call, without a partial list.
        if (!is_record_id(id)) return std::unexpected(error_object("usage", fmt::format("“{}” isn't a destination id.", id)));
        auto found = backend.get("/social/destinations/" + id);
        if (!found) return std::unexpected(found.error());
        accounts.push_back(std::move(*found));
    }
    return accounts;
}

std::expected<json, json> hand_tokens(const Surroundings& around, const ChannelNeeds& needs, channels::SecretList& secrets) {
    auto url = around.var("PELLORA_PANEL_URL"), token = around.var("PELLORA_AGENT_TOKEN");
    // Null here means no tokens, not a failure: nothing is needed, or the app's address or token
    // isn't in the environment.
    if (needs.empty() || !url || !token) return json();
    auto handed = sessions::panel_post(
        *url, *token, json{{"cmd", "channels.credentials"}, {"connections", needs.connections}, {"destinations", needs.destinations}},
        60);
    if (handed.failure)
        return std::unexpected(error_object(
            "network", fmt::format("Can't reach the pellora app ({}). Is the session still open?", *handed.failure)));
    // The app's own error object is passed on as it is; one is made up only when the answer holds
    // none.
    if (answer_member(handed.body, "ok") != true) {
        json error = answer_member(handed.body, "error");
        if (!error.is_object()) error = error_object("internal", fmt::format("The pellora app answered with HTTP {}.", handed.status));
        return std::unexpected(error);
    }
    const json& given = answer_member(answer_member(handed.body, "data"), "credentials");
    json credentials = json::object();
    for (const char* kind : {"connections", "destinations"}) {
        const json& tokens = answer_member(given, kind);
        // A kind without tokens is left out altogether, so the result never holds an empty object,
        // and is null when both are empty.
        if (!tokens.is_object() || tokens.empty()) continue;
        credentials[kind] = tokens;
        for (const auto& [id, entry] : tokens.items())
            for (const char* key : {"accessToken", "token"})
                if (auto text = answer_text(entry, key); !text.empty()) secrets.push_back(text);
    }
    return credentials.empty() ? json() : credentials;
}

bool tokens_out_of_reach(const Surroundings& around, const ChannelNeeds& needs) { return !in_session(around) && !needs.empty(); }

json outside_session_refusal(const Surroundings& around, json error, std::string_view message) {
    // Only the message changes; the code, status and details stay for a caller that acts on them.
    if (in_session(around) || answer_text(error, "code") != "channel_authorization_required") return error;
    error["message"] = message;
    return error;
}

}  // namespace pellora::cli
