#include "platform/desktop/painting_mode.hpp"

#include <cstdlib>
#include <fstream>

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

}  // namespace
}  // namespace pellora::platform::desktop
