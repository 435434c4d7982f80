#include "login/login_table.hpp"

#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::agent {
namespace {

// The sign-ins and how each is done. None of these services has given this
// program a client registration of its own, and signing in under another
// program's registration is not ours to do, so no row has a client id yet
// and none is offered (README.md lists them). A row becomes usable once its
// registration's client id and the endpoints that go with it are filled in.
const std::vector<LoginRow>& builtin_rows() {
    static const std::vector<LoginRow> rows = {
        {"openai", LoginGrant::AuthorizationCode, "", "", "", "", ""},
        {"openai-codex", LoginGrant::AuthorizationCode, "", "", "", "", ""},
        {"anthropic", LoginGrant::AuthorizationCode, "", "", "", "", ""},
        {"github-copilot", LoginGrant::DeviceCode, "", "https://github.com/login/device/code",
         "https://github.com/login/oauth/access_token", "", "read:user"},
        {"openrouter", LoginGrant::AuthorizationCode, "", "", "", "", ""},
        {"xai", LoginGrant::AuthorizationCode, "", "", "", "", ""},
        {"kimi-coding", LoginGrant::DeviceCode, "", "", "", "", ""},
    };
    return rows;
}

#ifndef PELLORA_RELEASE_BUILD
std::optional<LoginRow> override_row(std::string_view id) {
    const char* text = std::getenv("PELLORA_SIGNIN_ENDPOINTS");
    if (!text || !*text) return std::nullopt;
    auto table = nlohmann::json::parse(text, nullptr, false);
    if (!table.is_object() || !table.contains(std::string(id)) || !table[std::string(id)].is_object()) return LoginRow{};
    const auto& entry = table[std::string(id)];
    auto text_of = [&](const char* key) {
        return entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : std::string();
    };
    return LoginRow{std::string(id),
                    text_of("grant") == "device" ? LoginGrant::DeviceCode : LoginGrant::AuthorizationCode,
                    text_of("authorizeUrl"),
                    text_of("deviceUrl"),
                    text_of("tokenUrl"),
                    text_of("clientId"),
                    text_of("scope")};
}
#endif

}  // namespace

std::optional<LoginRow> find_login_row(std::string_view id) {
    std::optional<LoginRow> row;
#ifndef PELLORA_RELEASE_BUILD
    // The override replaces the whole table: a row it lacks has no flow.
    if (auto replaced = override_row(id)) row = std::move(*replaced);
    else
#endif
        for (const auto& each : builtin_rows())
            if (each.id == id) row = each;
    if (!row || row->client_id.empty() || row->token_url.empty()) return std::nullopt;
    bool has_start = row->grant == LoginGrant::DeviceCode ? !row->device_url.empty() : !row->authorize_url.empty();
    if (!has_start) return std::nullopt;
    return row;
}

bool login_flow_available(std::string_view id) { return find_login_row(id).has_value(); }

}  // namespace pellora::agent
