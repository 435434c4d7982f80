#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}
namespace pellora::channels {
struct ChannelState;
}
namespace pellora::platform {
class AppHandle;
}

namespace pellora::app {

enum class StateKey { None, Rt, Ch };

// Where a command's body runs. Router and Inline bodies are answered on the
// thread that received the call (the main thread for the page), without a
// hand-over: the router's own quick commands, and bodies that only read or
// change memory and never wait on a lock held across a file write. Files,
// processes, the network, secrets and terminal writes go to the blocking pool.
enum class RunsOn { Router, Inline, BlockingPool };

// How one argument is decoded from the call's JSON object. Optional kinds
// accept a missing key or null as "not given".
enum class ArgType { Text, Bool, U16, U32, U64, I64, Number, Object, Array, Value, OptionalText, OptionalBool, OptionalU32,
                     OptionalU64, OptionalValue };

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

// A failed call as the page receives it: the JSON text of a {code, message}
// value or of a plain text.
struct Rejection {
    std::string json;
};
[[nodiscard]] Rejection reject(const core::CommandError& error);
[[nodiscard]] Rejection reject_text(std::string_view text);

using BodyResult = std::expected<nlohmann::json, Rejection>;

struct CommandInput {
    std::shared_ptr<sessions::SessionRuntime> rt;  // set when the row names `rt`
    std::shared_ptr<channels::ChannelState> ch;    // set when the row names `ch`
    std::shared_ptr<platform::AppHandle> app;
    std::vector<nlohmann::json> args;  // decoded, in the row's order; null for an optional not given
};

using Body = BodyResult (*)(CommandInput& input);

// The i-th decoded argument of a row whose type is Text.
[[nodiscard]] inline const std::string& text_arg(const CommandInput& input, std::size_t i) {
    return input.args[i].get_ref<const std::string&>();
}

// A body's value, or its error as the page receives it.
[[nodiscard]] inline BodyResult answer_result(core::CommandResult<nlohmann::json> result) {
    if (!result) return std::unexpected(reject(result.error()));
    return std::move(*result);
}

// Bytes as a body's value: kept for the page to fetch once (they never
// travel inside the JSON); the value only names them.
[[nodiscard]] BodyResult answer_bytes(core::CommandResult<std::string> result);

// A record whose keys keep a declared order, answered in that order (a body's
// plain JSON objects reach the page with their keys in byte order).
[[nodiscard]] BodyResult answer_ordered(const nlohmann::ordered_json& value);

// The text the page receives for a body's value.
[[nodiscard]] std::string answer_text(const nlohmann::json& value);

struct CommandRow {
    std::string_view name;
    StateKey state;
    std::initializer_list<ArgSpec> args;  // in decoding order
    RunsOn runs_on;
    Body body;
};

// Every command of the application, one row each.
[[nodiscard]] std::span<const CommandRow> command_table();

// Exact, case-sensitive match; nothing for an unknown name.
[[nodiscard]] const CommandRow* find_command(std::string_view name);

// The text a call is refused with when an argument can't be decoded.
[[nodiscard]] Rejection invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Checks one argument value: the value to hand the body, or the reason it
// can't be decoded. `value` is nothing when the key is missing.
[[nodiscard]] std::expected<nlohmann::json, std::string> decode_arg(std::string_view command, const ArgSpec& spec,
                                                                    const nlohmann::json* value);

}  // namespace pellora::app
