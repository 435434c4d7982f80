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

void paint_on_cpu_without_gpu() {
    const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    bool software_gl = software && *software && std::string_view(software) != "0";
    if (software_gl || !has_gpu_render_node()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace pellora::platform::desktop
