#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host_init.hpp"

namespace pellora::agent {

// The messages the model is sent for the stored entries: from the last
// summary on (the summary first), failed answers left out, and a result for
// every tool call that never got one (the turn was stopped or the agent
// ended in the middle), as the providers require.
[[nodiscard]] nlohmann::json model_messages(const std::vector<nlohmann::json>& entries);

// What the summary entry `id` stands for, as the chat's summary sheet shows
// it: {"at", "model", "summary", "originals"}, where the originals are the
// messages the summary was made of (the model sees the summary instead),
// each as {"role", "text"} (tool results with their "toolName"). None when
// `id` names no summary.
[[nodiscard]] std::optional<nlohmann::json> compaction_detail(const std::vector<nlohmann::json>& entries,
                                                              const std::string& id);

// The first message of an entry (its "model" member), or null.
[[nodiscard]] nlohmann::json entry_message(const nlohmann::json& entry);

// A user message of plain text.
[[nodiscard]] nlohmann::json user_message(const std::string& text);

// What the agent is told about itself, the person's project and its folders.
[[nodiscard]] std::string system_prompt(const HostInit& init);

}  // namespace pellora::agent
