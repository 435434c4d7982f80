#include "platform/desktop/painting_mode.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace pellora::platform::desktop {
namespace {

TEST(PaintingMode, OnlyARenderNodeCountsAsAGpu) {
    char pattern[] = "/tmp/pellora-dri-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    EXPECT_FALSE(has_gpu_render_node(root / "missing"));
    auto dri = root / "dri";
    std::filesystem::create_directories(dri / "by-path");
    std::ofstream(dri / "card0");
    EXPECT_FALSE(has_gpu_render_node(dri)) << "a display card alone draws nothing for WebKit";
    std::ofstream(dri / "renderD128");
    EXPECT_TRUE(has_gpu_render_node(dri));
    std::filesystem::remove_all(root);
}

// Whatever the machine offers, software GL asked for paints on the CPU, and
// a choice already made stays and is what the answer reports.
TEST(PaintingMode, AnswersWhatTheEnvironmentEndsWith) {
    struct Case {
        const char* cpu_before;  // nullptr: unset
        bool paints_on_cpu;
        const char* cpu_after;
    };
    const Case cases[] = {{nullptr, true, "1"}, {"0", false, "0"}, {"1", true, "1"}, {"", false, ""}};
    const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    const char* cpu = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    const std::string software_held = software ? software : "", cpu_held = cpu ? cpu : "";
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    for (const Case& c : cases) {
        if (c.cpu_before) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", c.cpu_before, 1);
        else ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
        EXPECT_EQ(paint_on_cpu_without_gpu(), c.paints_on_cpu) << (c.cpu_before ? c.cpu_before : "unset");
        EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), c.cpu_after);
    }
    if (software) ::setenv("LIBGL_ALWAYS_SOFTWARE", software_held.c_str(), 1);
    else ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    if (cpu) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", cpu_held.c_str(), 1);
    else ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

}  // namespace
}  // namespace pellora::platform::desktop
