#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace pellora::platform::desktop {

// What happens when the person closes the window: the page is asked whether
// closing loses unsaved work (its own leave guards decide, and it words the
// question in the person's language); when it does, a dialog asks before the
// window goes. The web view's own leave question isn't used: it closes
// without asking when a busy page takes more than a moment to answer, and
// never asks while the page is driven through WebDriver.
class CloseQuestion : public std::enable_shared_from_this<CloseQuestion> {
public:
    CloseQuestion(WebKitWebView* view, GtkWindow* window, std::function<void()> close);
    ~CloseQuestion();
    CloseQuestion(const CloseQuestion&) = delete;
    CloseQuestion& operator=(const CloseQuestion&) = delete;

    // Main thread only.
    void ask();

private:
    void answered(const std::string& question);

    WebKitWebView* m_view;
    GtkWindow* m_window;
    std::function<void()> m_close;
    GtkWidget* m_dialog = nullptr;
    // When the page was asked and hasn't answered yet (monotonic µs), else 0.
    long long m_asked_at = 0;
};

}  // namespace pellora::platform::desktop
