#include "platform/plugins/app_plugin.hpp"

namespace pellora::platform {

// The one copy of the build's version text, kept in its own file so that
// every reader goes through this array instead of a copy folded into its
// own code: a package's version is then a fact of the data in the program.
extern const char build_version_text[];
const char build_version_text[] = PELLORA_VERSION;

}  // namespace pellora::platform
