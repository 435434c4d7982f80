#pragma once

#include <memory>

#include "platform/dialogs.hpp"

namespace pellora::platform::desktop {

// File dialogs shown with the desktop's native chooser on the main thread,
// modal to the application's window, while the calling worker waits.
[[nodiscard]] std::shared_ptr<FileDialogs> make_native_file_dialogs();

}  // namespace pellora::platform::desktop
