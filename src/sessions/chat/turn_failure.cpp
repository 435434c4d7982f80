/*
 * Explains a failed assistant message by adding a "failure" object to its chat entry. The
 * provider's id is first resolved to a display name, then secrets are masked in the error text,
 * and only then is that text sorted into one of three cases: a leading HTTP status, network
 * trouble, or anything else. Nothing is stored between calls; the result lives in the entry alone.
 */
#include "sessions/chat/turn_failure.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/text.hpp"
#include "providers/catalog.hpp"
#include "providers/provider_http.hpp"
#include "providers/registry.hpp"
#include "sessions/chat/sidecar_protocol.hpp"
#include "sessions/policy/credential_leases.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {
namespace {

using json = nlohmann::json;

// An id can match in three ways: as the agent's name for the record's kind, as "pq-" plus the
// record's id ("pq-x1" for "x1"), or, for sign-in providers only, as the kind itself.
bool record_matches(const providers::Record& record, std::string_view provider_id) {
    if (auto name = providers::agent_provider_name(record.kind); name && *name == provider_id) return true;
    if (provider_id == "pq-" + record.id) return true;
    return providers::is_signin_provider(record) && provider_id == record.kind;
}

// Several records may match one id. The one assigned to the "agent" role wins wherever it stands
// in the list, otherwise the first match. `found` points into the local copy of the configuration,
// so the name has to be copied out before returning.
std::string display_name(std::string_view provider_id, const SessionRuntime* rt) {
    if (rt && rt->providers) {
        providers::Config config = rt->providers->copy_config();
        const providers::Record* found = nullptr;
        auto agent_role = config.roles.find("agent");
        for (const auto& record : config.providers) {
            if (!record_matches(record, provider_id)) continue;
            if (agent_role != config.roles.end() && record.id == agent_role->second.provider) {
                found = &record;
                break;
            }
            if (!found) found = &record;
        }
        if (found) return found->name;
    }
    if (const auto* row = providers::find_catalog_provider(provider_id)) return std::string(row->name);
    return std::string(provider_id);
}

std::string trimmed(std::string_view text) {
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    auto begin = std::find_if(text.begin(), text.end(), not_space);
    // The backward search stops at `begin`, so text of nothing but white space gives an empty
    // string.
    auto end = std::find_if(text.rbegin(), std::make_reverse_iterator(begin), not_space).base();
    return std::string(begin, end);
}

// Takes its text by value because it lowers the case in place; the phrases must therefore be
// written in lower case.
bool names_network_trouble(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 10> phrases = {
        "connection error", "fetch failed", "econnrefused", "enotfound",  "econnreset",
        "etimedout",        "network",      "timed out",    "socket hang up", "unable to connect"};
    return std::ranges::any_of(phrases, [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; });
}

// Exactly three digits count: "429" and "429: slow" do, "4290" doesn't. Reading past the end
// counts as no digit, so short text is fine.
bool starts_with_status(std::string_view text) {
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    return digit(0) && digit(1) && digit(2) && !digit(3);
}

}  // namespace

bool classify_turn_failure(json& entry, const SessionRuntime* rt, const LeasedSecrets* secrets) {
    if (!entry.is_object()) return false;
    auto model = entry.find("model");
    // Only the first element of "model" is looked at. Up to the check of "stopReason" nothing has
    // been changed, so each false leaves the entry as it was.
    if (model == entry.end() || !model->is_array() || model->empty() || !(*model)[0].is_object()) return false;
    json& message = (*model)[0];
    if (text_member(message, "stopReason") != "error") return false;

    const std::string provider_id = text_member(message, "provider");
    const std::string name = display_name(provider_id, rt);
    std::string error = text_member(message, "errorMessage");
    // The failure is made from the masked text, so it can't show them either.
    if (secrets && !error.empty()) {
        // The masked text also replaces the message's own "errorMessage", so the entry no longer
        // carries the original.
        error = secrets->redact_text(std::move(error));
        message["errorMessage"] = error;
    }

    providers::Failure failure;
    // The status is tested before the phrases, so "503 network error" is classified by its 503.
    // The three digits are known to be there, so std::stoi can't throw and the value, at most 999,
    // fits 16 bits.
    if (starts_with_status(error)) {
        auto status = static_cast<std::uint16_t>(std::stoi(error.substr(0, 3)));
        // From "429: slow" this leaves " slow", which trimmed() turns into "slow".
        std::string_view rest = std::string_view(error).substr(3);
        while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
        failure = providers::classify_provider_error(name, status, std::nullopt, trimmed(rest), std::nullopt);
    } else if (names_network_trouble(error)) {
        failure = providers::provider_failure("unreachable", "Couldn’t reach " + name + ". Check your connection and retry.");
    } else {
        // Cleaned before it is cut, so the limit of 300 applies to the text as it will be shown,
        // not counting the provider's name in front.
        std::string text = core::first_chars(core::sanitize_text(trimmed(error), core::Newlines::ToSpace), 300);
        failure = providers::provider_failure("provider_error", name + ": " + text);
    }
    json out = {{"kind", failure.kind}, {"message", failure.message}, {"provider", provider_id}};
    // "status" and "resetAt" are left out when unknown rather than written as null.
    if (failure.status) out["status"] = *failure.status;
    if (failure.reset_at) out["resetAt"] = *failure.reset_at;
    entry["failure"] = std::move(out);
    return true;
}

}  // namespace pellora::sessions
