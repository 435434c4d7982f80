#pragma once

#include <filesystem>

namespace pellora::platform::desktop {

// Whether `dri` (the kernel's GPU device folder) offers a render node, the
// device a program draws on a GPU through.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

// WebKit paints the page through GL. Without a GPU, GL is Mesa's software
// rasteriser, and painting through it is several times slower than WebKit's
// own painting on the CPU: a streamed chat reply drew a frame every 60 to
// 120 ms that way, against 16 to 40 ms on the CPU. So without a render node,
// or with software GL asked for, the web view paints on the CPU. A choice
// already in the environment stays. Call before any thread starts: it sets
// an environment variable the web processes inherit. True when the view
// paints on the CPU.
bool paint_on_cpu_without_gpu();

}  // namespace pellora::platform::desktop
