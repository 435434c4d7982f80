#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellora::platform {

// Sends a named event with a JSON payload to the interface of the window
// `main`. Safe to call from any thread; failures (no window, a page that is
// reloading) are ignored, as an event nobody can hear is simply lost.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

    // An event whose payload, the object `payload`, also carries `bytes` as
    // its member `data`. The window's page receives them as bytes where it
    // can; here they become base64 text, as in any JSON payload.
    virtual void emit_bytes(std::string_view event, const nlohmann::json& payload, std::string bytes);
};

}  // namespace pellora::platform
