/*
 * Sends one JSON request to the API and prepares its answer for handing on. post_channel_request
 * does the exchange and passes HTTP error statuses through as ordinary answers, while answer_code
 * and answer_connection_id pick single fields out of a body whose shape is not assumed. set_answer
 * cleans the body in two passes: one removes fields by key name, the other replaces texts that
 * contain a token from the call's secret list.
 */
#include "channels/channel_post.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/http/channel_transport.hpp"

using nlohmann::json;

namespace pellora::channels {
namespace {

json id_list(const std::vector<std::string>& ids) { return json(ids); }

// Once a `destinations` key is passed, the flag stays true for everything beneath it. So
// {"token":"a","destinations":[{"page":{"token":"b"}}]} keeps "a" and loses "b".
void strip(json& value, bool under_destinations) {
    if (value.is_array()) {
        for (auto& item : value) strip(item, under_destinations);
        return;
    }
    if (!value.is_object()) return;
    // Erasing comes before the loop below, because removing keys while iterating the same object
    // would invalidate its iterators.
    for (const char* key : {"grant", "handoff", "accessToken", "refreshToken", "credentials"}) value.erase(key);
    if (under_destinations) value.erase("token");
    for (auto& [key, item] : value.items()) strip(item, under_destinations || key == "destinations");
}

}  // namespace

json call_result_json(const CallResult& result) {
    return json{{"status", result.status},
                {"body", result.body},
                {"stored", {{"connections", id_list(result.stored.connections)},
                            {"destinations", id_list(result.stored.destinations)}}}};
}

core::CommandResult<PostAnswer> post_channel_request(ChannelState& state, std::string_view path,
                                                     std::string_view bearer, const json& body) {
    auto answer = state.transport->post(state.api_base + std::string(path), bearer, body);
    // Only a missing answer is an error here; a 404 or 500 reaches the caller as a PostAnswer, and
    // its status must be checked there.
    if (!answer)
        return std::unexpected(core::command_error(
            "channels_unreachable",
            fmt::format("Couldn’t reach pellora ({}). Check your connection and retry.", core::first_chars(answer.error(), 120))));
    return PostAnswer{answer->status, std::move(answer->body)};
}

std::optional<std::string> answer_code(const json& body) {
    if (!body.is_object()) return std::nullopt;
    auto error = body.find("error");
    if (error == body.end()) return std::nullopt;
    if (error->is_string()) return error->get<std::string>();
    if (error->is_object()) {
        auto code = error->find("code");
        if (code != error->end() && code->is_string()) return code->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::string> answer_connection_id(const json& body) {
    if (!body.is_object()) return std::nullopt;
    auto details = body.find("details");
    if (details == body.end() || !details->is_object()) return std::nullopt;
    auto id = details->find("connectionId");
    if (id == details->end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

void strip_channel_secrets(json& value) { strip(value, false); }

void set_answer(CallResult& result, PostAnswer answer, const SecretList& secrets) {
    result.status = answer.status;
    result.body = std::move(answer.body);
    strip_channel_secrets(result.body);
    redact_channel_secrets(result.body, secrets);
}

void redact_channel_secrets(json& value, const SecretList& secrets) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        bool holds = std::any_of(secrets.begin(), secrets.end(), [&](const std::string& secret) {
            // The length floor keeps a very short or empty secret from matching ordinary texts; an
            // empty one would be found in every string.
            return secret.size() >= 8 && text.find(secret) != std::string::npos;
        });
        // `text` refers into `value`, so the search has to be finished before this assignment
        // replaces the string.
        if (holds) value = "[redacted]";
        return;
    }
    if (value.is_array() || value.is_object())
        for (auto& item : value) redact_channel_secrets(item, secrets);
}

}  // namespace pellora::channels
