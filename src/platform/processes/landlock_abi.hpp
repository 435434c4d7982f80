#pragma once

namespace pellora::platform {

// The Landlock ABI this system's kernel offers; 0 where it has none (an old
// kernel, one built without it, or a sandbox that filters its calls).
[[nodiscard]] int landlock_abi();

}  // namespace pellora::platform
