#include "platform/desktop/page_delivery.hpp"

#include "platform/desktop/bridge_script.hpp"
#include "platform/desktop/page_extension_message.hpp"

namespace pellora::platform::desktop {
namespace {

// A byte array over `text`, which stays alive as long as the array needs it:
// the batch is not copied again before WebKit writes it into its message.
GVariant* byte_array(const std::shared_ptr<BatchWithBytes>& batch, const std::string& text) {
    auto* holder = new std::shared_ptr<BatchWithBytes>(batch);
    GBytes* bytes = g_bytes_new_with_free_func(
        text.data(), text.size(), [](gpointer data) { delete static_cast<std::shared_ptr<BatchWithBytes>*>(data); },
        holder);
    GVariant* array = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return array;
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

void PageDelivery::deliver_by_message(WebKitWebView* view, std::vector<PageEvent> batch, std::function<void()> taken) {
    auto written = std::make_shared<BatchWithBytes>(batch_with_bytes(batch));
    GVariant* parts[] = {byte_array(written, written->text), byte_array(written, written->bytes)};
    GVariant* parameters = g_variant_new_tuple(parts, 2);
    written.reset();
    auto* sent = new SentBatch{weak_from_this(), std::move(batch), std::move(taken)};
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(page_batch_message, parameters), nullptr,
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
