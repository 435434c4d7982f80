#pragma once

#include <functional>

namespace pellora::platform {

// Runs a job on the GTK main thread; from the main thread itself it runs at once.
void on_main_thread(std::function<void()> job);

}  // namespace pellora::platform
