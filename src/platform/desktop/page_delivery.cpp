#include "platform/desktop/page_delivery.hpp"

#include <cstdio>

#include <gio/gunixfdlist.h>

#include "platform/desktop/bridge_script.hpp"
#include "platform/desktop/page_extension_message.hpp"

namespace pellora::platform::desktop {
namespace {

// A byte array over `text`, which stays alive as long as the array needs it:
// the batch's text is not copied again before WebKit writes its message.
GVariant* byte_array(std::shared_ptr<const std::string> text) {
    auto* holder = new std::shared_ptr<const std::string>(text);
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); },
        holder);
    GVariant* array = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return array;
}

// The shared memory grows in powers of two from 1 MiB: a busy terminal's
// frame fits at once, and a rare larger batch makes it grow once.
std::size_t room_size(std::size_t bytes) {
    std::size_t size = 1024 * 1024;
    while (size < bytes) size *= 2;
    return size;
}

// A batch sent as a message, kept until it is answered: without the
// extension it goes again as a script.
struct SentBatch {
    std::weak_ptr<PageDelivery> delivery;
    std::vector<PageEvent> batch;
    std::function<void()> taken;
};

}  // namespace

void PageDelivery::offer_extension(WebKitWebContext* context, const std::filesystem::path& folder) const {
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(m_key.c_str()));
}

void PageDelivery::deliver(WebKitWebView* view, std::vector<PageEvent> batch, std::function<void()> taken) {
    if (m_extension_answers) deliver_by_message(view, std::move(batch), std::move(taken));
    else deliver_by_script(view, batch, std::move(taken));
}

void PageDelivery::deliver_by_script(WebKitWebView* view, const std::vector<PageEvent>& batch,
                                     std::function<void()> taken) const {
    const std::string script = delivery_script(m_key, batch_text(batch));
    // WebKit calls back when the page has run the script, and with an error
    // when it never will (the page went).
    auto* boxed = new std::function<void()>(std::move(taken));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> taken(static_cast<std::function<void()>*>(data));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            (*taken)();
        },
        boxed);
}

SharedBytes* PageDelivery::room_for(std::size_t bytes) {
    if (m_room && m_room->capacity() >= bytes) return &*m_room;
    auto made = SharedBytes::create(room_size(bytes));
    if (!made) {
        std::fprintf(stderr, "pellora: terminal output goes to the page by script: %s\n", made.error().c_str());
        return nullptr;
    }
    m_room = std::move(*made);
    return &*m_room;
}

void PageDelivery::deliver_by_message(WebKitWebView* view, std::vector<PageEvent> batch, std::function<void()> taken) {
    BatchWithBytes written = batch_with_bytes(batch);
    GUnixFDList* descriptors = nullptr;
    if (written.bytes) {
        // Free to write: the page answered the batch before this one.
        SharedBytes* room = room_for(written.bytes);
        if (!room) return deliver_by_script(view, batch, std::move(taken));
        copy_batch_bytes(batch, room->data());
        descriptors = g_unix_fd_list_new();
        if (g_unix_fd_list_append(descriptors, room->descriptor(), nullptr) < 0) {
            g_object_unref(descriptors);
            return deliver_by_script(view, batch, std::move(taken));
        }
    }
    GVariant* parts[] = {byte_array(std::make_shared<const std::string>(std::move(written.text))),
                         g_variant_new_uint64(written.bytes)};
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(page_batch_message, g_variant_new_tuple(parts, 2), descriptors);
    if (descriptors) g_object_unref(descriptors);
    auto* sent = new SentBatch{weak_from_this(), std::move(batch), std::move(taken)};
    webkit_web_view_send_message_to_page(
        view, message, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<SentBatch> sent(static_cast<SentBatch*>(data));
            GError* error = nullptr;
            if (WebKitUserMessage* reply =
                    webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(reply);
            const bool unhandled = g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
            g_clear_error(&error);
            auto delivery = sent->delivery.lock();
            if (!unhandled || !delivery) return sent->taken();
            delivery->m_extension_answers = false;
            delivery->deliver_by_script(WEBKIT_WEB_VIEW(source), sent->batch, std::move(sent->taken));
        },
        sent);
}

}  // namespace pellora::platform::desktop
