#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pellora::app {

class ManagedState;

// Answers one call exactly once, from any thread: ok with the JSON text of
// the value, or not ok with the JSON text of the rejection.
using Answer = std::function<void(bool ok, std::string json)>;

// A call may carry raw bytes instead of a JSON object; no command takes them.
enum class Payload { Json, Bytes };

struct Call {
    std::string name;
    std::shared_ptr<const nlohmann::json> args;  // a JSON object for Payload::Json
    Payload payload = Payload::Json;
    Answer answer;
};

// Starts the command the call names and lets it answer. False (and the call
// left unanswered) when no command has that name. Never waits: bodies that
// only touch memory are answered before it returns, the others run on the
// blocking pool.
[[nodiscard]] bool invoke_router(const Call& call, std::shared_ptr<const ManagedState> state);

}  // namespace pellora::app
