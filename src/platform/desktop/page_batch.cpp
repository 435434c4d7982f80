/*
 * Writes events as JSON text for the page in two forms. An entry without bytes is a finished
 * array; one with bytes is left open at the value of `data`, and batch_text closes it with base64
 * while batch_with_bytes closes it with null and a byte range. For the second form,
 * batch_with_bytes gives the total to make room for, then copy_batch_bytes fills that room from
 * the same events in the same order.
 */
#include "platform/desktop/page_batch.hpp"

#include <cstring>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/written_json.hpp"

namespace pellora::platform::desktop {
namespace {

// The name goes through the JSON writer for its quotes and escapes, and invalid UTF-8 is replaced
// instead of throwing. An event named e gives ["e",
std::string entry_head(std::string_view event) {
    return "[" + nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ",";
}

}  // namespace

std::optional<PageEvent> page_event(std::string_view event, const nlohmann::json& payload) {
    // Written once into the entry: a big payload (a conversation's
    // snapshot) is most of a megabyte, and every extra copy of it costs.
    try {
        std::string entry = entry_head(event);
        if (const auto* written = core::written_text(payload)) {
            entry.reserve(entry.size() + written->size() + 1);
            entry.append(written->begin(), written->end());
        } else {
            entry += payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        entry += ']';
        return PageEvent{std::string(event), std::move(entry), std::nullopt};
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<PageEvent> page_event_with_bytes(std::string_view event, const nlohmann::json& payload,
                                               std::string bytes) {
    // The entry stops where the bytes go; they are written as the batch
    // travels, straight into the page or as base64.
    try {
        std::string entry = entry_head(event) + core::text_around_member(payload, "data").before;
        return PageEvent{std::string(event), std::move(entry), std::move(bytes)};
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string batch_text(std::span<const PageEvent> events) {
    // Two for the outer brackets, one per event for a comma, and four for the quotes, brace and
    // bracket around the base64.
    std::size_t size = 2;
    for (const auto& event : events) size += event.entry.size() + (event.bytes ? core::base64_length(event.bytes->size()) + 4 : 0) + 1;
    std::string text;
    text.reserve(size);
    for (const auto& event : events) {
        text += text.empty() ? '[' : ',';
        text += event.entry;
        if (!event.bytes) continue;
        text += '"';
        core::append_base64(text, *event.bytes);
        text += "\"}]";
    }
    text += text.empty() ? "[]" : "]";
    return text;
}

BatchWithBytes batch_with_bytes(std::span<const PageEvent> events) {
    BatchWithBytes batch;
    std::size_t size = 2;
    for (const auto& event : events) size += event.entry.size() + (event.bytes ? 48 : 0) + 1;
    batch.text.reserve(size);
    for (const auto& event : events) {
        batch.text += batch.text.empty() ? '[' : ',';
        batch.text += event.entry;
        if (!event.bytes) continue;
        batch.text += "null},[";
        // The start is the total so far, written before this event's length is added: events of 3
        // and 5 bytes give [0,3] and [3,5], and a total of 8.
        batch.text += std::to_string(batch.bytes);
        batch.text += ',';
        batch.text += std::to_string(event.bytes->size());
        batch.text += "]]";
        batch.bytes += event.bytes->size();
    }
    batch.text += batch.text.empty() ? "[]" : "]";
    return batch;
}

// The caller provides room at `into` for the `bytes` total that batch_with_bytes counted over the
// same events.
void copy_batch_bytes(std::span<const PageEvent> events, char* into) {
    for (const auto& event : events) {
        if (!event.bytes) continue;
        std::memcpy(into, event.bytes->data(), event.bytes->size());
        into += event.bytes->size();
    }
}

}  // namespace pellora::platform::desktop
