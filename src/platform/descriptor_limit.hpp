#pragma once

namespace pellora::platform {

// Raises the process's soft limit on open descriptors to its hard limit:
// loopback connections, terminals, child pipes and files share one table,
// and the usual soft limit of 1,024 runs out long before the hard one.
// Failure leaves the limit as it was.
void raise_descriptor_limit();

}  // namespace pellora::platform
