#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/desktop/page_batch.hpp"
#include "platform/desktop/shared_bytes.hpp"

namespace pellora::platform::desktop {

// How batches reach the page. The app's extension in the web process copies
// a batch's bytes straight into the page, which a script can't: a script
// carries them as text that WebKit converts, stores and parses before the
// page decodes it again, most of the page's time under a busy terminal. The
// delivery script stays the way for a view whose web process runs without
// the extension.
class PageDelivery : public std::enable_shared_from_this<PageDelivery> {
public:
    explicit PageDelivery(std::string key) : m_key(std::move(key)) {}

    // Before the view's first load: the web processes of `context` load the
    // extension from `folder` (when it is there) and learn the bridge's key.
    void offer_extension(WebKitWebContext* context, const std::filesystem::path& folder) const;

    // Main thread. `taken` runs on the main thread once the page has handled
    // the batch, or can't any more.
    void deliver(WebKitWebView* view, std::vector<PageEvent> batch, std::function<void()> taken);

private:
    void deliver_by_script(WebKitWebView* view, const std::vector<PageEvent>& batch, std::function<void()> taken) const;
    void deliver_by_message(WebKitWebView* view, std::vector<PageEvent> batch, std::function<void()> taken);

    // The shared memory, made or grown to hold `bytes`; null when it can't be.
    SharedBytes* room_for(std::size_t bytes);

    std::string m_key;
    // Until the web process says it has no extension to take the message.
    bool m_extension_answers = true;
    std::optional<SharedBytes> m_room;
};

}  // namespace pellora::platform::desktop
