#pragma once

#include <memory>
#include <string>

#include "core/command_error.hpp"

namespace pellora::platform {

// One page to photograph: its address, the only origin it may navigate
// within, the window's size in points and the PNG's size in pixels.
struct PageExportRequest {
    std::string url;
    std::string allowed_origin;
    int width = 0;
    int height = 0;
    int png_width = 0;
    int png_height = 0;
};

// Renders a page off screen and answers its PNG bytes; blocks the calling
// thread (never the main thread) until the picture or a failure.
class PageExporter {
public:
    virtual ~PageExporter() = default;
    [[nodiscard]] virtual core::CommandResult<std::string> export_page(const PageExportRequest& request) = 0;
};

// The application's exporter, handed in by the start-up hook; none in a
// build without a window (view_export then fails).
void set_page_exporter(std::shared_ptr<PageExporter> exporter);
[[nodiscard]] std::shared_ptr<PageExporter> page_exporter();

}  // namespace pellora::platform
