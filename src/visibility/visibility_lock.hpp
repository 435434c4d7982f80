#pragma once

#include <mutex>

namespace pellora::visibility {

// The one process-wide lock every writer of a project's visibility files
// holds from its read to the end of its write (git runs of those writers
// included); readers never take it. The change notice goes out after it is
// released.
[[nodiscard]] std::mutex& visibility_lock();

}  // namespace pellora::visibility
