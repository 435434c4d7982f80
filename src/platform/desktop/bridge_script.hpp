#pragma once

#include <string>
#include <string_view>

namespace pellora::platform::desktop {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view message_handler_name = "pellora";

enum class TraceFirstScript { No, Yes };
enum class AutomationRun { No, Yes };

// The script injected at document start into the top frame: it defines
// window.__PELLORA_IPC__ and holds the per-run key in its closure. In a run
// driven by WebDriver the bridge also carries `automation: true`.
[[nodiscard]] std::string bridge_script(std::string_view key, TraceFirstScript trace, AutomationRun automation);

}  // namespace pellora::platform::desktop
