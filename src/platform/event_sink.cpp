#include "platform/event_sink.hpp"

#include <string>

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace pellora::platform {

void EventSink::emit_bytes(std::string_view event, nlohmann::json payload, std::string_view bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    payload["data"] = std::move(text);
    emit(event, payload);
}

}  // namespace pellora::platform
