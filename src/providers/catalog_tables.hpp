#pragma once

#include <string_view>

namespace pellora::providers {

// A catalogue kind and the name the built-in agent knows its service by.
struct AgentName {
    std::string_view kind;
    std::string_view name;
};

extern const AgentName agent_names[18];

// Words that, as a whole word of a model id, mark it as not a chat model.
extern const std::string_view non_chat_words[19];

}  // namespace pellora::providers
