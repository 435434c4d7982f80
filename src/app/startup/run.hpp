#pragma once

namespace pellora::app {

// The desktop application's whole life: plug-ins, context, window, start-up
// hook, the event loop, and the closing of open sessions at its end. Ends
// the process itself.
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace pellora::app
