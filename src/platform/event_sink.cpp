/*
 * Wraps bytes as a base64 JSON string and sends them through `emit` as the payload's `data`
 * member.
 */
#include "platform/event_sink.hpp"

#include "core/base64.hpp"
#include "core/written_json.hpp"

namespace pellora::platform {

void EventSink::emit_bytes(std::string_view event, const nlohmann::json& payload, std::string bytes) {
    std::string value = "\"";
    // The 2 is for the quotes: 3 bytes make 4 characters, so 6.
    value.reserve(core::base64_length(bytes.size()) + 2);
    core::append_base64(value, bytes);
    value += '"';
    emit(event, core::with_written_member(payload, "data", value));
}

}  // namespace pellora::platform
