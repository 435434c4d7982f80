/*
 * Judges from a device folder's names whether there is a GPU, and settles through environment
 * variables whether WebKit paints on the CPU.
 */
#include "platform/desktop/painting_mode.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace pellora::platform::desktop {

bool has_gpu_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

namespace {

bool asked_for(const char* variable) {
    const char* value = std::getenv(variable);
    // Unset, empty and "0" all mean no; any other text, even "false", means yes.
    return value && *value && std::string_view(value) != "0";
}

}  // namespace

bool paint_on_cpu_without_gpu() {
    if (asked_for("LIBGL_ALWAYS_SOFTWARE") || !has_gpu_render_node())
        ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    // Read back because the 0 above keeps an existing value: a preset "0" gives false even without
    // a GPU.
    return asked_for("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

}  // namespace pellora::platform::desktop
