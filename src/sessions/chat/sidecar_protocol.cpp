/*
 * Builds the command and response lines sent to the agent, turns its acks into a result or an
 * error, and sorts chat request ids by their form. The functions keep no state, so they may be
 * called in any order and from several threads. What arrives is checked by type before it is read:
 * a member that is missing or of another type becomes a fallback or an error, not an exception.
 */
#include "sessions/chat/sidecar_protocol.hpp"

#include <algorithm>

namespace pellora::sessions {
namespace {

using json = nlohmann::json;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_hex_or_dash(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; }

// The empty check matters because std::all_of is true for empty text; through it an id such as
// "job:" is refused.
bool all_of(std::string_view text, bool (*ok)(char)) { return !text.empty() && std::all_of(text.begin(), text.end(), ok); }

bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }
bool is_tail_char(char c) { return is_name_char(c) || c == '.' || c == ':'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An ack error without a textual code arrives here as empty text and so becomes "agent_error", as
// does a code not listed.
std::string_view mapped_code(std::string_view code) {
    if (code == "closing") return "not_running";
    if (code == "not_found") return "not_found";
    if (code == "unknown_op") return "unknown_op";
    if (code == "no_provider") return "no_provider";
    if (code == "bad_request") return "usage";
    if (code == "unsupported") return "unsupported";
    return "agent_error";
}

}  // namespace

std::string text_member(const json& object, std::string_view key, std::string fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

json command_line(std::string_view id, std::string_view op, const json& members) {
    json line = json::object();
    // The three reserved keys are skipped here and set below, so the caller's members can't change
    // a line's kind, id or op.
    if (members.is_object())
        for (const auto& [key, value] : members.items())
            if (key != "t" && key != "id" && key != "op") line[key] = value;
    line["t"] = "cmd";
    line["id"] = id;
    line["op"] = op;
    return line;
}

core::CommandResult<json> ack_result(const json& ack) {
    // Success needs the boolean true: an "ok" that is missing, 1 or "true" is taken as a refusal.
    if (auto ok = ack.find("ok"); ok != ack.end() && ok->is_boolean() && ok->get<bool>()) {
        auto result = ack.find("result");
        return result == ack.end() ? json(nullptr) : *result;
    }
    // Looked up with contains first, because [] on a const object requires the key to exist.
    const json error = ack.contains("error") ? ack["error"] : json(nullptr);
    return std::unexpected(core::command_error(mapped_code(text_member(error, "code")),
                                               text_member(error, "message", "The pellora agent refused that.")));
}

json response_line(const json& id, const core::CommandResult<json>& answer) {
    if (answer) return {{"t", "res"}, {"id", id}, {"ok", true}, {"result", *answer}};
    return {{"t", "res"},
            {"id", id},
            {"ok", false},
            {"error", {{"code", answer.error().code}, {"message", answer.error().message}}}};
}

std::optional<std::string> request_id_kind(std::string_view id) {
    // "u:" and 36 characters make 38. Only the length and the alphabet are checked, not where the
    // dashes stand.
    if (id.starts_with("u:") && id.size() == 38 && all_of(id.substr(2), is_hex_or_dash)) return "chat";
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string word(id.substr(0, colon));
    const std::string_view rest = id.substr(colon + 1);
    // The tail may hold further colons, so "job:a:1" is a "job", while "answer:a:1" below is of no
    // known form.
    if (word == "job" || word == "retry" || word == "continue")
        return all_of(rest, is_tail_char) ? std::optional(word) : std::nullopt;
    if (word == "answer") return all_of(rest, is_name_char) ? std::optional(word) : std::nullopt;
    if (word == "saved" || word == "skill" || word == "comment") {
        // Splits at the first colon of the rest: "saved:ab:12" gives "ab" and "12" and passes,
        // "saved:ab:1:2" leaves "1:2", which is not all digits, and fails.
        const auto second = rest.find(':');
        if (second == std::string_view::npos) return std::nullopt;
        return all_of(rest.substr(0, second), is_name_char) && all_of(rest.substr(second + 1), is_digit)
                   ? std::optional(word)
                   : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace pellora::sessions
