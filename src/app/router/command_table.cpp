/*
 * Holds the table that ties each command name to its state, arguments, place to run and handler,
 * and the code that checks arguments against it. find_command looks up a row, and decode_arg
 * checks one value against one ArgSpec of that row, giving either JSON the handler can read by
 * position or a reason text. The helpers between them word those reasons. The reject functions
 * build the JSON text of a rejection, which handlers in the command files use too. The argument
 * order in a row is a contract with its handler, which indexes input.args by number.
 */
#include "app/router/command_table.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "app/commands/agent_auth_commands.hpp"
#include "app/commands/channel_commands.hpp"
#include "app/commands/app_config_command.hpp"
#include "app/signin/auth_session.hpp"
#include "app/commands/chat_commands.hpp"
#include "app/commands/diag_commands.hpp"
#include "app/commands/image_commands.hpp"
#include "app/signin/loopback_signin.hpp"
#include "app/commands/provider_commands.hpp"
#include "app/commands/session_commands.hpp"
#include "app/commands/skills_commands.hpp"
#include "app/commands/studio_commands.hpp"
#include "app/commands/terminal_commands.hpp"
#include "app/commands/tool_commands.hpp"
#include "app/commands/view_export_commands.hpp"
#include "app/commands/visibility_apply_commands.hpp"
#include "app/commands/visibility_ask_commands.hpp"
#include "app/commands/visibility_commands.hpp"
#include "core/json_helpers.hpp"

namespace pellora::app {

// Each later subsystem adds its rows here; a name that is not here is
// answered "Command … not found".
const CommandRow rows[] = {
    {"auth_loopback_start", StateKey::None, {{"state", ArgType::Text}}, RunsOn::Router, &auth_loopback_start_command},
    {"auth_loopback_stop", StateKey::None, {{"port", ArgType::U16}}, RunsOn::Router, &auth_loopback_stop_command},
    {"auth_session_set", StateKey::Rt,
     {{"userId", ArgType::Text}, {"accessToken", ArgType::Text}, {"refreshToken", ArgType::Text}},
     RunsOn::BlockingPool, &auth_session_set_command},
    {"auth_session_get", StateKey::Rt, {{"userId", ArgType::Text}}, RunsOn::BlockingPool, &auth_session_get_command},
    {"auth_session_clear", StateKey::Rt, {{"userId", ArgType::Text}}, RunsOn::BlockingPool,
     &auth_session_clear_command},
    {"app_config", StateKey::None, {}, RunsOn::Router, &app_config_command},
    {"sessions_detect", StateKey::Rt, {{"refresh", ArgType::Bool}}, RunsOn::BlockingPool, &sessions_detect_command},
    {"agent_start", StateKey::Rt, {{"sessionId", ArgType::Text}, {"req", ArgType::Object}}, RunsOn::BlockingPool,
     &agent_start_command},
    {"agent_write", StateKey::Rt, {{"sessionId", ArgType::Text}, {"agentId", ArgType::Text}, {"data", ArgType::Text}},
     RunsOn::BlockingPool, &agent_write_command},
    {"agent_resize", StateKey::Rt,
     {{"sessionId", ArgType::Text}, {"agentId", ArgType::Text}, {"cols", ArgType::U16}, {"rows", ArgType::U16}},
     RunsOn::BlockingPool, &agent_resize_command},
    {"agent_stop", StateKey::Rt, {{"sessionId", ArgType::Text}, {"agentId", ArgType::Text}}, RunsOn::BlockingPool,
     &agent_stop_command},
    {"agent_attach", StateKey::Rt, {{"sessionId", ArgType::Text}, {"agentId", ArgType::Text}}, RunsOn::BlockingPool,
     &agent_attach_command},
    {"agent_remove", StateKey::Rt, {{"sessionId", ArgType::Text}, {"agentId", ArgType::Text}}, RunsOn::BlockingPool,
     &agent_remove_command},
    {"agent_send", StateKey::Rt, {{"sessionId", ArgType::Text}, {"agentId", ArgType::Text}, {"op", ArgType::Value}},
     RunsOn::BlockingPool, &agent_send_command},
    {"agent_chat_attach", StateKey::Rt,
     {{"sessionId", ArgType::Text}, {"agentId", ArgType::Text}, {"listening", ArgType::OptionalBool}},
     RunsOn::BlockingPool, &agent_chat_attach_command},
    {"session_create", StateKey::Rt,
     {{"userId", ArgType::Text}, {"project", ArgType::Object}, {"name", ArgType::Text}, {"apiUrl", ArgType::Text}},
     RunsOn::BlockingPool, &session_create_command},
    {"session_open", StateKey::Rt,
     {{"sessionId", ArgType::Text}, {"userId", ArgType::Text}, {"project", ArgType::Object}, {"apiUrl", ArgType::Text}},
     RunsOn::BlockingPool, &session_open_command},
    {"session_get", StateKey::Rt, {{"sessionId", ArgType::Text}}, RunsOn::Inline, &session_get_command},
    {"sessions_list", StateKey::Rt, {{"userId", ArgType::Text}, {"projectId", ArgType::Text}}, RunsOn::BlockingPool,
     &sessions_list_command},
    {"session_rename", StateKey::Rt, {{"sessionId", ArgType::Text}, {"userId", ArgType::Text}, {"name", ArgType::Text}},
     RunsOn::BlockingPool, &session_rename_command},
    {"session_details", StateKey::Rt, {{"sessionId", ArgType::Text}, {"userId", ArgType::Text}}, RunsOn::BlockingPool,
     &session_details_command},
    {"session_reveal", StateKey::Rt, {{"sessionId", ArgType::Text}}, RunsOn::BlockingPool, &session_reveal_command},
    {"session_dismiss_resume", StateKey::Rt, {{"sessionId", ArgType::Text}}, RunsOn::Inline,
     &session_dismiss_resume_command},
    {"skills_config", StateKey::Rt, {{"userId", ArgType::Text}, {"projectId", ArgType::Text}}, RunsOn::BlockingPool,
     &skills_config_command},
    {"skills_set_off", StateKey::Rt, {{"projectId", ArgType::Text}, {"name", ArgType::Text}, {"off", ArgType::Bool}},
     RunsOn::BlockingPool, &skills_set_off_command},
    {"skills_instructions_save", StateKey::Rt,
     {{"projectId", ArgType::Text}, {"scope", ArgType::Text}, {"text", ArgType::Text}, {"base", ArgType::OptionalText}},
     RunsOn::BlockingPool, &skills_instructions_save_command},
    {"skills_create", StateKey::Rt,
     {{"projectId", ArgType::Text}, {"scope", ArgType::Text}, {"name", ArgType::Text}, {"description", ArgType::Text}},
     RunsOn::BlockingPool, &skills_create_command},
    {"skills_skill", StateKey::Rt, {{"projectId", ArgType::Text}, {"origin", ArgType::Text}, {"name", ArgType::Text}},
     RunsOn::BlockingPool, &skills_skill_command},
    {"skills_open_folder", StateKey::Rt,
     {{"projectId", ArgType::Text}, {"scope", ArgType::Text}, {"name", ArgType::OptionalText}}, RunsOn::BlockingPool,
     &skills_open_folder_command},
    {"skill_proposal_review", StateKey::Rt,
     {{"userId", ArgType::Text}, {"sessionId", ArgType::Text}, {"viewId", ArgType::Text}, {"scope", ArgType::Text}},
     RunsOn::BlockingPool, &skill_proposal_review_command},
    {"skill_proposal_install", StateKey::Rt,
     {{"userId", ArgType::Text}, {"sessionId", ArgType::Text}, {"viewId", ArgType::Text}, {"scope", ArgType::Text},
      {"digest", ArgType::Text}},
     RunsOn::BlockingPool, &skill_proposal_install_command},
    {"skill_proposal_decline", StateKey::Rt,
     {{"userId", ArgType::Text}, {"sessionId", ArgType::Text}, {"viewId", ArgType::Text}}, RunsOn::BlockingPool,
     &skill_proposal_decline_command},
    {"skills_export_preview", StateKey::Rt, {{"projectId", ArgType::Text}, {"scope", ArgType::Text}},
     RunsOn::BlockingPool, &skills_export_preview_command},
    {"skills_export", StateKey::Rt,
     {{"projectId", ArgType::Text}, {"scope", ArgType::Text}, {"fileName", ArgType::Text},
      {"includeShared", ArgType::OptionalBool}},
     RunsOn::BlockingPool, &skills_export_command},
    {"skills_import_pick", StateKey::Rt, {}, RunsOn::BlockingPool, &skills_import_pick_command},
    {"skills_import_review", StateKey::Rt,
     {{"token", ArgType::Text}, {"projectId", ArgType::Text}, {"scope", ArgType::Text}}, RunsOn::BlockingPool,
     &skills_import_review_command},
    {"skills_import_apply", StateKey::Rt,
     {{"token", ArgType::Text}, {"projectId", ArgType::Text}, {"scope", ArgType::Text}}, RunsOn::BlockingPool,
     &skills_import_apply_command},
    {"session_close", StateKey::Rt, {{"sessionId", ArgType::Text}}, RunsOn::BlockingPool, &session_close_command},
    {"question_answer", StateKey::Rt,
     {{"sessionId", ArgType::Text}, {"viewId", ArgType::Text}, {"answers", ArgType::Value}}, RunsOn::BlockingPool,
     &question_answer_command},
    {"view_export", StateKey::Rt,
     {{"sessionId", ArgType::Text}, {"viewId", ArgType::Text}, {"viewport", ArgType::Text}}, RunsOn::BlockingPool,
     &view_export_command},
    {"view_file", StateKey::Rt,
     {{"sessionId", ArgType::Text}, {"viewId", ArgType::Text}, {"item", ArgType::OptionalU64}}, RunsOn::BlockingPool,
     &view_file_command},
    {"session_studio_status", StateKey::Rt, {{"sessionId", ArgType::Text}}, RunsOn::BlockingPool,
     &session_studio_status_command},
    {"session_studio_open", StateKey::Rt, {{"sessionId", ArgType::Text}}, RunsOn::BlockingPool,
     &session_studio_open_command},
    {"session_studio_close", StateKey::Rt, {{"sessionId", ArgType::Text}}, RunsOn::BlockingPool,
     &session_studio_close_command},
    {"image_retry", StateKey::Rt, {{"sessionId", ArgType::Text}, {"viewId", ArgType::Text}}, RunsOn::BlockingPool,
     &image_retry_command},
    {"image_cancel", StateKey::Rt, {{"sessionId", ArgType::Text}, {"viewId", ArgType::Text}}, RunsOn::Inline,
     &image_cancel_command},
    {"view_saved", StateKey::Rt,
     {{"sessionId", ArgType::Text}, {"userId", ArgType::Text}, {"viewId", ArgType::Text}, {"assetId", ArgType::Text},
      {"title", ArgType::Text}, {"version", ArgType::U64}, {"contentId", ArgType::OptionalText},
      {"item", ArgType::OptionalU64}},
     RunsOn::BlockingPool, &view_saved_command},
    {"sessions_close_all", StateKey::Rt, {}, RunsOn::BlockingPool, &sessions_close_all_command},
    {"session_discard", StateKey::Rt, {{"sessionId", ArgType::Text}, {"userId", ArgType::Text}}, RunsOn::BlockingPool,
     &session_discard_command},
    {"agent_auth_set", StateKey::Rt, {{"sessionId", ArgType::Text}, {"credentials", ArgType::Object}},
     RunsOn::BlockingPool, &agent_auth_set_command},
    {"agent_auth_leftovers", StateKey::Rt, {}, RunsOn::BlockingPool, &agent_auth_leftovers_command},
    {"agent_auth_forget", StateKey::Rt, {{"sessionId", ArgType::Text}, {"backendSessionId", ArgType::Text}},
     RunsOn::BlockingPool, &agent_auth_forget_command},
    {"channels_call", StateKey::Ch, {{"request", ArgType::Object}}, RunsOn::BlockingPool, &channels_call_command},
    {"channels_probe", StateKey::Ch,
     {{"userId", ArgType::Text}, {"connections", ArgType::Array}, {"destinations", ArgType::Array}},
     RunsOn::BlockingPool, &channels_probe_command},
    {"channels_forget", StateKey::Ch,
     {{"userId", ArgType::Text}, {"connections", ArgType::Array}, {"destinations", ArgType::Array}},
     RunsOn::BlockingPool, &channels_forget_command},
    {"providers_list", StateKey::Rt, {}, RunsOn::BlockingPool, &providers_list_command},
    {"providers_test", StateKey::Rt,
     {{"kind", ArgType::Text}, {"key", ArgType::OptionalText}, {"baseUrl", ArgType::OptionalText},
      {"apiStyle", ArgType::OptionalText}},
     RunsOn::BlockingPool, &providers_test_command},
    {"providers_discard_draft", StateKey::Rt, {{"draft", ArgType::Text}}, RunsOn::Inline,
     &providers_discard_draft_command},
    {"providers_add", StateKey::Rt,
     {{"draft", ArgType::Text}, {"name", ArgType::OptionalText}, {"roles", ArgType::Array}, {"models", ArgType::Value}},
     RunsOn::BlockingPool, &providers_add_command},
    {"providers_retest", StateKey::Rt, {{"id", ArgType::Text}}, RunsOn::BlockingPool, &providers_retest_command},
    {"providers_replace", StateKey::Rt, {{"id", ArgType::Text}, {"key", ArgType::Text}}, RunsOn::BlockingPool,
     &providers_replace_command},
    {"providers_remove", StateKey::Rt, {{"id", ArgType::Text}}, RunsOn::BlockingPool, &providers_remove_command},
    {"providers_signout", StateKey::Rt, {{"id", ArgType::Text}}, RunsOn::BlockingPool, &providers_signout_command},
    {"providers_set_role", StateKey::Rt,
     {{"role", ArgType::Text}, {"provider", ArgType::OptionalText}, {"model", ArgType::OptionalText},
      {"shape", ArgType::OptionalText}},
     RunsOn::BlockingPool, &providers_set_role_command},
    {"providers_add_codex", StateKey::Rt, {{"roles", ArgType::Array}}, RunsOn::BlockingPool,
     &providers_add_codex_command},
    {"providers_detect", StateKey::Rt, {}, RunsOn::BlockingPool, &providers_detect_command},
    {"providers_codex_status", StateKey::Rt, {}, RunsOn::BlockingPool, &providers_codex_status_command},
    {"providers_open_terminal", StateKey::None, {}, RunsOn::Inline, &providers_open_terminal_command},
    {"providers_signin_start", StateKey::Rt, {{"provider", ArgType::Text}}, RunsOn::BlockingPool,
     &providers_signin_start_command},
    {"providers_signin_input", StateKey::Rt,
     {{"flow", ArgType::Text}, {"prompt", ArgType::Text}, {"value", ArgType::Text}}, RunsOn::Inline,
     &providers_signin_input_command},
    {"providers_signin_cancel", StateKey::Rt, {{"flow", ArgType::Text}}, RunsOn::Inline,
     &providers_signin_cancel_command},
    {"providers_agent_choices", StateKey::Rt, {}, RunsOn::BlockingPool, &providers_agent_choices_command},
    {"visibility_assistants", StateKey::Rt, {}, RunsOn::BlockingPool, &visibility_assistants_command},
    {"visibility_config_get", StateKey::Rt, {{"projectId", ArgType::Text}}, RunsOn::BlockingPool,
     &visibility_config_get_command},
    {"visibility_config_set", StateKey::Rt,
     {{"projectId", ArgType::Text}, {"automationId", ArgType::OptionalText}, {"siteFolder", ArgType::OptionalText}},
     RunsOn::BlockingPool, &visibility_config_set_command},
    {"visibility_answers_set", StateKey::Rt,
     {{"projectId", ArgType::Text}, {"answersAutomationId", ArgType::OptionalText}, {"assistants", ArgType::Array}},
     RunsOn::BlockingPool, &visibility_answers_set_command},
    {"visibility_folder_inspect", StateKey::Rt, {{"path", ArgType::Text}}, RunsOn::BlockingPool,
     &visibility_folder_inspect_command},
    {"visibility_prune_declined", StateKey::Rt, {{"projectId", ArgType::Text}, {"passing", ArgType::Array}},
     RunsOn::BlockingPool, &visibility_prune_declined_command},
    {"visibility_state", StateKey::Rt, {{"projectId", ArgType::Text}}, RunsOn::BlockingPool, &visibility_state_command},
    {"visibility_change", StateKey::Rt,
     {{"projectId", ArgType::Text}, {"snapshotId", ArgType::Text}, {"changeId", ArgType::Text}}, RunsOn::BlockingPool,
     &visibility_change_command},
    {"visibility_apply", StateKey::Rt,
     {{"projectId", ArgType::Text}, {"snapshotId", ArgType::Text}, {"decisions", ArgType::Array},
      {"digest", ArgType::Text}},
     RunsOn::BlockingPool, &visibility_apply_command},
    {"visibility_undo", StateKey::Rt,
     {{"projectId", ArgType::Text}, {"snapshotId", ArgType::Text}, {"changeId", ArgType::Text}}, RunsOn::BlockingPool,
     &visibility_undo_command},
    {"visibility_dismiss", StateKey::Rt, {{"projectId", ArgType::Text}, {"key", ArgType::Text}}, RunsOn::BlockingPool,
     &visibility_dismiss_command},
    {"visibility_account_reply", StateKey::Rt,
     {{"reqId", ArgType::Text}, {"status", ArgType::U16}, {"body", ArgType::OptionalValue}}, RunsOn::Router,
     &visibility_account_reply_command},
    {"visibility_ask_bounds", StateKey::Rt, {{"projectId", ArgType::Text}}, RunsOn::BlockingPool,
     &visibility_ask_bounds_command},
    {"visibility_asking", StateKey::Rt, {{"projectId", ArgType::Text}}, RunsOn::BlockingPool,
     &visibility_asking_command},
    {"visibility_draft", StateKey::Rt,
     {{"projectId", ArgType::Text}, {"brand", ArgType::Value}, {"assistantId", ArgType::Text}}, RunsOn::BlockingPool,
     &visibility_draft_command},
#ifndef PELLORA_RELEASE_BUILD
    {"diag_echo", StateKey::None, {{"text", ArgType::Text}, {"fail", ArgType::OptionalBool}}, RunsOn::Inline,
     &diag_echo_command},
    {"diag_echo_pooled", StateKey::None, {{"text", ArgType::Text}, {"fail", ArgType::OptionalBool}},
     RunsOn::BlockingPool, &diag_echo_command},
    {"diag_emit", StateKey::None,
     {{"event", ArgType::Text}, {"payload", ArgType::Value}, {"count", ArgType::OptionalU32}}, RunsOn::Inline,
     &diag_emit_command},
#endif
};

namespace {

// Words the found value for an error message. Simple values are shown with their content, such as
// "boolean `true`", while arrays and objects are named by kind only, so a large argument does not
// fill the message.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        // The signed kind. The JSON parser uses it for negative numbers, such as -5, and stores
        // the others as unsigned; the message says "integer" for both.
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        // Read as unsigned 64-bit, because a value such as 18446744073709551615 does not fit the
        // signed type.
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
        case nlohmann::json::value_t::string:
            // dump adds the quotes and escapes, so the text 7 appears as `string "7"` and cannot
            // be mistaken for the integer. Invalid UTF-8 is replaced instead of making dump throw.
            return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        // Left for the library's remaining kinds, such as binary, which do not come from parsing
        // JSON text.
        default: return "a value";
    }
}

// Words the other half of the message. An optional type shares the text of its required form, so
// the message does not mention that null would be accepted as well.
std::string_view expected_text(ArgType type) {
    switch (type) {
        case ArgType::Text:
        case ArgType::OptionalText: return "a string";
        case ArgType::Bool:
        case ArgType::OptionalBool: return "a boolean";
        case ArgType::U16: return "u16";
        case ArgType::U32:
        case ArgType::OptionalU32: return "u32";
        case ArgType::U64:
        case ArgType::OptionalU64: return "u64";
        case ArgType::I64: return "i64";
        case ArgType::Number: return "f64";
        case ArgType::Object: return "a map";
        case ArgType::Array: return "a sequence";
        // Needed to cover every type, though decode_arg returns these two without a type check and
        // so never asks for this text.
        case ArgType::Value:
        case ArgType::OptionalValue: return "any valid JSON value";
    }
    // The switch has no default, so a compiler can warn when a new ArgType is not handled. This
    // line covers a value outside the enumerators.
    return "a value";
}

// Builds the error for a value of the wrong kind: the number 7 for a Text gives "invalid type:
// integer `7`, expected a string". It returns the same type as decode_arg, so callers can pass the
// result straight on.
std::expected<nlohmann::json, std::string> wrong_type(const nlohmann::json& value, ArgType type) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), expected_text(type)));
}

// Accepts a whole number from `low` to `high`, both included. The bounds have different types
// because no single 64-bit type holds both the smallest signed and the largest unsigned value.
std::expected<nlohmann::json, std::string> integer_in(const nlohmann::json& value, ArgType type, std::int64_t low,
                                                      std::uint64_t high) {
    // True for the signed and the unsigned kind. A number written with a fraction is refused even
    // when it is whole: 3.0 is stored as floating point and gives "invalid type".
    if (!value.is_number_integer()) return wrong_type(value, type);
    bool fits;
    if (value.is_number_unsigned()) {
        // `low` needs no check here: an unsigned value is at least 0, and the callers pass 0 or a
        // negative bound. For U16, 65535 fits and 65536 does not.
        fits = value.get<std::uint64_t>() <= high;
    } else {
        auto signed_value = value.get<std::int64_t>();
        // The sign is tested before the cast, since a negative number cast to unsigned becomes
        // huge and would fail against `high`. For I64, -5 passes on the lower bound alone; for
        // U16, -1 already fails against 0.
        fits = signed_value >= low && (signed_value < 0 || static_cast<std::uint64_t>(signed_value) <= high);
    }
    // The kind is right but the range is not, so the wording changes: 70000 for a U16 gives
    // "invalid value: integer `70000`, expected u16".
    if (!fits) return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), expected_text(type)));
    // The JSON number is returned unchanged, not narrowed. The handler converts it with get, and
    // the range check is what keeps that conversion from cutting off digits.
    return value;
}

}  // namespace

// The payload is the serialized error as JSON text, so the page receives the error's own
// structure. reject_text, in contrast, sends one plain string.
Rejection reject(const core::CommandError& error) { return {core::dump_json(core::serialize_command_error(error))}; }

// For handlers that find a fault inside an argument after its outer type has passed, such as an
// item in an array. A number among the `passing` items gives "invalid args `passing` for command
// `visibility_prune_declined`: invalid type: expected a string". Callers write the key and command
// by hand, so both must be kept equal to the names in the row.
Rejection invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return reject_text(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

Rejection reject_text(std::string_view text) {
    // A rejection carries JSON, so the text becomes a quoted and escaped JSON string: invalid
    // state turns into "invalid state", quotes included. The arguments ask for compact output with
    // non-ASCII characters left as they are, and invalid UTF-8 is replaced, so a broken message
    // from elsewhere does not throw here.
    return {nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// A view of the static array, without a copy; it stays valid for the whole run of the program.
std::span<const CommandRow> command_table() { return rows; }

// Searches the rows from the top for an exact, case-sensitive match. If a name stood in the table
// twice, the first row would win and the second could never be reached. The pointer refers to the
// static table, so the caller must not free it; null means an unknown name, which in a release
// build includes the diag commands.
const CommandRow* find_command(std::string_view name) {
    auto it = std::find_if(std::begin(rows), std::end(rows), [&](const CommandRow& row) { return row.name == name; });
    return it == std::end(rows) ? nullptr : &*it;
}

// Checks one argument against its spec. A null pointer means the key was missing, which differs
// from a pointer to a JSON null. On success the result is the value itself, or JSON null for an
// optional argument that was missing or null, so a handler tests is_null() before reading an
// optional one. On failure it is a reason text, not yet a Rejection.
std::expected<nlohmann::json, std::string> decode_arg(std::string_view command, const ArgSpec& spec,
                                                      const nlohmann::json* value) {
    // A new optional type must be added here as well as to the switch below; otherwise leaving its
    // key out would be an error and null would be refused.
    bool optional = spec.type == ArgType::OptionalText || spec.type == ArgType::OptionalBool ||
                    spec.type == ArgType::OptionalU32 || spec.type == ArgType::OptionalU64 ||
                    spec.type == ArgType::OptionalValue;
    if (!value) {
        // The argument keeps its place as a null. When view_file is called without `item`, args[2]
        // is still there to be tested.
        if (optional) return nlohmann::json();
        // For example, agent_stop without its second key gives "command agent_stop missing
        // required key agentId".
        return std::unexpected(fmt::format("command {} missing required key {}", command, spec.key));
    }
    // Must come before the type checks, which would refuse null for an OptionalText. Null for a
    // required type goes on to the switch: Text answers "invalid type: null, expected a string",
    // while Value accepts it.
    if (optional && value->is_null()) return nlohmann::json();
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    switch (spec.type) {
        case ArgType::Text:
        // An empty string passes; rules about the content are left to the handler.
        case ArgType::OptionalText: return value->is_string() ? *value : wrong_type(*value, spec.type);
        case ArgType::Bool:
        // Nothing is converted: the number 1 and the text "true" are both refused.
        case ArgType::OptionalBool: return value->is_boolean() ? *value : wrong_type(*value, spec.type);
        // The limit is 65535, so handlers can read ports and terminal sizes as 16-bit numbers.
        case ArgType::U16: return integer_in(*value, spec.type, 0, 0xFFFF);
        case ArgType::U32:
        // The largest accepted value is 4294967295.
        case ArgType::OptionalU32: return integer_in(*value, spec.type, 0, 0xFFFFFFFFu);
        case ArgType::U64:
        // The upper bound cannot fail for a 64-bit number, so the range check only turns away
        // negative ones.
        case ArgType::OptionalU64: return integer_in(*value, spec.type, 0, u64_max);
        case ArgType::I64:
            // The upper bound is cast because integer_in takes it unsigned. 9223372036854775807
            // passes, while one more is stored as unsigned and fails against it.
            return integer_in(*value, spec.type, std::numeric_limits<std::int64_t>::min(),
                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        // Whole numbers count too, so both 3 and 3.5 pass.
        case ArgType::Number: return value->is_number() ? *value : wrong_type(*value, spec.type);
        // Only the outer kind is checked. The fields are the handler's work, as
        // agent_start_command does for `req`.
        case ArgType::Object: return value->is_object() ? *value : wrong_type(*value, spec.type);
        // The items may be of mixed kinds and the array may be empty; text_items and decisions_arg
        // check the items where a command needs it.
        case ArgType::Array: return value->is_array() ? *value : wrong_type(*value, spec.type);
        case ArgType::Value:
        // Passed through unchecked. An OptionalValue that gets here is not null, because null was
        // answered above; a handler therefore cannot tell a missing value from an explicit null.
        case ArgType::OptionalValue: return *value;
    }
    // Reached only when spec.type is none of the enumerators.
    return wrong_type(*value, spec.type);
}

}  // namespace pellora::app
