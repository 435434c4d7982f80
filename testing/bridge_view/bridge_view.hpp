#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/desktop/page_batch.hpp"
#include "platform/desktop/page_delivery.hpp"

namespace pellora::testing {

// A window with a web view that has the app's bridge and nothing else, for
// tests and benchmarks of how the app hands its page events. Main thread,
// after gtk_init.
class BridgeView {
public:
    // Shows `html` as the app's own page, its web process given the app's
    // extension from `extensions` (none when empty), once the page has
    // listened to `listens` events.
    BridgeView(std::string_view html, int listens, const std::string& extensions);
    ~BridgeView();
    BridgeView(const BridgeView&) = delete;
    BridgeView& operator=(const BridgeView&) = delete;

    // Hands the page `batch` `count` times, one at a time as the app does;
    // the seconds it took.
    double hand_over(const std::vector<platform::desktop::PageEvent>& batch, int count = 1);

    // The value of `expression` in the page, as JSON text.
    std::string page_json(std::string_view expression);

    static constexpr std::string_view key = "0123456789abcdef";

private:
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::shared_ptr<platform::desktop::PageDelivery> m_delivery;
    int m_listens = 0;
    int m_listens_wanted = 0;
};

}  // namespace pellora::testing
