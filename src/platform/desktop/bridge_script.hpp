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

// The statement that hands the page's bridge a batch of events: `batch` is
// the JSON text of an array of [event, payload] pairs. It travels as one
// string that the page reads with JSON.parse, which reads a burst of
// thousands of events in a fraction of the time the script parser takes
// over the same events written out as code.
[[nodiscard]] std::string delivery_script(std::string_view key, std::string_view batch);

}  // namespace pellora::platform::desktop
