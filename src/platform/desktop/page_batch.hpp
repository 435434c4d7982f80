#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellora::platform::desktop {

// One event on its way to the page: its name, for whether the page listens,
// and its entry, the JSON text of [event, payload]. An event that carries
// bytes (terminal output) keeps them raw, and its entry stops where the value
// of the payload's member `data` goes: how the bytes are written depends on
// how the batch travels.
struct PageEvent {
    std::string event;
    std::string entry;
    std::optional<std::string> bytes;

    // About what the event weighs in a batch.
    [[nodiscard]] std::size_t size() const { return entry.size() + (bytes ? bytes->size() : 0); }
};

// The event `event` with `payload`, a JSON value (or text made by
// core::written_json, used as it stands); none when it can't be written.
[[nodiscard]] std::optional<PageEvent> page_event(std::string_view event, const nlohmann::json& payload);

// The event `event` whose payload is the object `payload` with `bytes` as
// its member `data`; none when it can't be written.
[[nodiscard]] std::optional<PageEvent> page_event_with_bytes(std::string_view event, const nlohmann::json& payload,
                                                             std::string bytes);

// The batch as a delivery script carries it, the JSON text [entry, …]: each
// event's bytes are written into its payload as a base64 string.
[[nodiscard]] std::string batch_text(std::span<const PageEvent> events);

// The batch as the page's extension carries it. `text` is the JSON text
// [entry, …] in which an event's `data` is null and its entry has a third
// element, [start, length], naming its bytes among the batch's `bytes`:
// every event's bytes end to end, as copy_batch_bytes writes them.
struct BatchWithBytes {
    std::string text;
    std::size_t bytes = 0;
};
[[nodiscard]] BatchWithBytes batch_with_bytes(std::span<const PageEvent> events);
void copy_batch_bytes(std::span<const PageEvent> events, char* into);

}  // namespace pellora::platform::desktop
