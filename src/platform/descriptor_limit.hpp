#pragma once

namespace pellora::platform {

// Raises the process's soft limit on open descriptors to its hard limit:
// loopback connections, terminals, child pipes and files share one table,
// and the usual soft limit of 1,024 runs out long before the hard one.
// Failure leaves the limit as it was.
void raise_descriptor_limit();

// Gives a child, between fork and exec, the soft limit the process started
// with: agents and shells expect the usual limit (programs still built on
// select() break past 1,024 descriptors). Async-signal-safe; does nothing
// when the limit was never raised.
void restore_descriptor_limit_in_child();

}  // namespace pellora::platform
