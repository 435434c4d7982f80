#pragma once

#include <nlohmann/json.hpp>

namespace pellora::sessions {

class SessionRuntime;
class LeasedSecrets;

// Adds "failure" to a chat entry whose assistant message stopped with an
// error: the reason in the person's words, naming the provider as the
// person set it up (else as the catalogue names it, else by its id).
// Entries of any other shape are left as they are. The error text and the
// failure hide the `secrets` given (a provider may quote the key it refused).
// Answers whether it changed the entry.
bool classify_turn_failure(nlohmann::json& entry, const SessionRuntime* rt, const LeasedSecrets* secrets = nullptr);

}  // namespace pellora::sessions
