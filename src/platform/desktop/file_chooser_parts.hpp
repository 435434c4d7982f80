#pragma once

#include <string>

#include <gtk/gtk.h>

namespace pellora::platform::desktop {

// What the page's dialog plug-in and the native dialogs of command bodies
// share. Main thread only.

// "jpg" → "*.[jJ][pP][gG]": extensions match whatever their case.
[[nodiscard]] std::string extension_pattern(const std::string& extension);

// The application's active window, else its first visible one, else null:
// the parent that makes a chooser modal.
[[nodiscard]] GtkWindow* active_window();

}  // namespace pellora::platform::desktop
