#pragma once

#include <memory>

#include "platform/page_exporter.hpp"

namespace pellora::platform::desktop {

// Exports through a GtkOffscreenWindow holding a web view of its own: no
// bridge, no app:// pages, no new windows or downloads, and navigation only
// within the page's own origin.
[[nodiscard]] std::shared_ptr<PageExporter> make_page_exporter();

}  // namespace pellora::platform::desktop
