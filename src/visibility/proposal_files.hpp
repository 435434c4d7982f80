#pragma once

// The files of a proposal folder are read beneath it without following
// links, as the platform reads any file an agent names inside a folder.
#include "platform/open_beneath.hpp"

namespace pellora::visibility {

using platform::BeneathFile;
using platform::read_beneath;

}  // namespace pellora::visibility
