#pragma once

namespace pellora::app {

// Ends the app's process with `code`, its output flushed first. From its
// start the app keeps threads that live as long as it does (the orphans'
// reaper, the runs' starter), so it never lets exit() destroy the statics
// they read: every way out of the app ends here instead.
[[noreturn]] void end_process(int code);

}  // namespace pellora::app
