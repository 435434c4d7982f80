#include "platform/desktop/painting_mode.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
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

// An environment variable as it was, put back at the end of the scope.
class KeptVariable {
public:
    explicit KeptVariable(const char* name) : m_name(name) {
        if (const char* value = std::getenv(name)) m_value = value;
    }
    ~KeptVariable() {
        if (m_value) ::setenv(m_name, m_value->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

// Whatever the machine offers, software GL asked for paints on the CPU, and
// a choice already made stays and is what the answer reports.
TEST(PaintingMode, AnswersWhatTheEnvironmentEndsWith) {
    struct Case {
        const char* cpu_before;  // nullptr: unset
        bool paints_on_cpu;
        const char* cpu_after;
    };
    const Case cases[] = {{nullptr, true, "1"}, {"0", false, "0"}, {"1", true, "1"}, {"", false, ""}};
    KeptVariable software("LIBGL_ALWAYS_SOFTWARE"), cpu("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    for (const Case& c : cases) {
        if (c.cpu_before) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", c.cpu_before, 1);
        else ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
        EXPECT_EQ(paint_on_cpu_without_gpu(), c.paints_on_cpu) << (c.cpu_before ? c.cpu_before : "unset");
        EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), c.cpu_after);
    }
}

}  // namespace
}  // namespace pellora::platform::desktop
