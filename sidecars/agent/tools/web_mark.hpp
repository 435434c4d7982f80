#pragma once

#include <atomic>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "host/shell_link.hpp"
#include "tools/tool.hpp"

namespace pellora::agent {

// The "taint_set" event for web content that entered the conversation:
// `source` as the shell knows it ("web_fetch", "web_search", "shell"),
// `detail` the address, query or command, `tool` the call that read it, and
// the helper's profile when a helper read it.
[[nodiscard]] nlohmann::json web_mark_event(const std::string& source, const std::string& detail, const std::string& tool,
                                            const Caller& caller);

// Tells the shell that the conversation reads the web, before any of it
// arrives, so that its policy tightens in time. When the conversation was
// clean until now, the chat records it as a "taint_set" event.
[[nodiscard]] std::expected<void, ProtocolError> report_web_read(ShellLink& shell, const Caller& caller,
                                                                const std::string& source, const std::string& detail,
                                                                const ChatNote& note,
                                                                const std::atomic<bool>* stop = nullptr);

}  // namespace pellora::agent
