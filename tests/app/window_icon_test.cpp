#include <gtest/gtest.h>

#include "app/startup/app_context.hpp"

using namespace pellora::app;

namespace {

unsigned char alpha_at(const WindowIcon& icon, int x, int y) { return icon.rgba[(y * icon.width + x) * 4 + 3]; }

}  // namespace

// The window icon in the application context is the drawing itself, decoded
// at build time: 32 x 32 RGBA with transparent rounded corners and an opaque
// tile between them.
TEST(WindowIcon, IsTheRenderedDrawingAt32Pixels) {
    const WindowIcon icon = build_app_context({}).window_icon;
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha_at(icon, x, y), 0) << x << "," << y;
    EXPECT_EQ(alpha_at(icon, 16, 28), 255);
    EXPECT_EQ(alpha_at(icon, 4, 16), 255);
}
