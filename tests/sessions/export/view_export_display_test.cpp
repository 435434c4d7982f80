// Page views photographed by the real off-screen web view, served by the
// session's own panel server. Needs a display (the suite runs it under Xvfb);
// the GTK main loop runs on this thread while an export waits on another.
#include <cairo.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "panel/tools_fixture.hpp"
#include "platform/desktop/export_window.hpp"
#include "platform/page_exporter.hpp"
#include "sessions/export/view_export.hpp"

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;
using pellora::testing::ToolsWorld;

class DisplayEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "these tests need a display (run them under xvfb-run)";
        // The main thread owns the main context for good, as a running GTK
        // main loop does; otherwise a job handed over from the export's
        // thread could run there whenever no iteration holds the context.
        ASSERT_TRUE(g_main_context_acquire(nullptr));
        platform::set_page_exporter(platform::desktop::make_page_exporter());
    }
};
[[maybe_unused]] const auto* const display = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Runs the work on a thread of its own while this (the main) thread turns
// the GTK main loop, as the application's does.
template <typename Result>
Result with_main_loop(std::function<Result()> work) {
    std::packaged_task<Result()> task([&] {
        Result result = work();
        g_main_context_wakeup(nullptr);
        return result;
    });
    auto answer = task.get_future();
    std::thread worker(std::move(task));
    while (answer.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    return answer.get();
}

// Turns the main loop until no top-level window is left, for at most `limit`.
bool windows_gone(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        GList* windows = gtk_window_list_toplevels();
        const bool none = windows == nullptr;
        g_list_free(windows);
        if (none) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void add_page(ToolsWorld& world, const std::string& id, const std::string& file, const std::string& html) {
    pellora::testing::write_file(world.folder / file, html);
    ViewMeta view;
    view.id = id;
    view.name = id;
    view.kind = "page";
    view.file = file;
    std::lock_guard lock(world.session->meta_lock);
    world.session->meta.views.push_back(std::move(view));
}

std::string page_address(const ToolsWorld& world, const std::string& file) {
    return world.session->panel_addresses().view_base + file;
}

core::CommandResult<std::string> export_view(ToolsWorld& world, const std::string& view_id, const std::string& viewport) {
    return with_main_loop<core::CommandResult<std::string>>(
        [&] { return view_export_body(*world.rt, world.session->id, view_id, viewport); });
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// The PNG's size from its header, and the colour of its middle pixel as
// 0xRRGGBB (the pages drawn here are opaque).
struct Picture {
    std::uint32_t width = 0, height = 0, middle = 0;
};

Picture read_png(const std::string& png) {
    Picture picture{big_endian(png, 16), big_endian(png, 20)};
    struct Reader {
        const std::string* bytes;
        std::size_t at = 0;
    } reader{&png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* from = static_cast<Reader*>(closure);
            if (from->at + length > from->bytes->size()) return CAIRO_STATUS_READ_ERROR;
            std::copy_n(from->bytes->data() + from->at, length, data);
            from->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* row = cairo_image_surface_get_data(surface) + stride * (cairo_image_surface_get_height(surface) / 2);
        picture.middle = *reinterpret_cast<const std::uint32_t*>(row + 4 * (cairo_image_surface_get_width(surface) / 2)) & 0xFFFFFF;
    }
    cairo_surface_destroy(surface);
    return picture;
}

std::string coloured_page(const char* colour, const std::string& more = {}) {
    return std::string("<!doctype html><html><body style=\"margin:0;height:100vh;background:") + colour + "\">" + more +
           "</body></html>";
}

TEST(ViewExportDisplay, PagesArePhotographedAtTheirExactSizeAndStayOnTheirOwnPage) {
    ToolsWorld world;
    ToolsWorld elsewhere;  // another panel server: another origin
    add_page(elsewhere, "blue", "views/blue.html", coloured_page("#0000ff"));
    const std::string away = page_address(elsewhere, "views/blue.html");
    add_page(world, "green", "views/green.html", coloured_page("#00ff00"));
    // Every way a page may try to leave: a refresh, a script and a clicked link.
    add_page(world, "leaving", "views/leaving.html",
             coloured_page("#00ff00", "<meta http-equiv=\"refresh\" content=\"0;url=" + away + "\"><a id=\"away\" href=\"" +
                                          away + "\">away</a><script>document.getElementById(\"away\").click();"
                                                 "setTimeout(() => location.replace(\"" + away + "\"), 200);</script>"));
    struct Case {
        ToolsWorld* world;
        const char* view;
        const char* viewport;
        std::uint32_t width, height, middle;
    };
    const Case cases[] = {
        {&world, "green", "desktop", 2560, 1600, 0x00ff00},
        {&world, "green", "mobile", 1080, 1920, 0x00ff00},
        {&world, "green", "anything else", 2560, 1600, 0x00ff00},
        {&elsewhere, "blue", "desktop", 2560, 1600, 0x0000ff},  // the page it tries to reach does show blue
        {&world, "leaving", "desktop", 2560, 1600, 0x00ff00},
        {&world, "leaving", "mobile", 1080, 1920, 0x00ff00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.view) + " at " + c.viewport);
        auto png = export_view(*c.world, c.view, c.viewport);
        ASSERT_TRUE(png.has_value()) << png.error().message;
        ASSERT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
        auto picture = read_png(*png);
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.middle, c.middle);
    }
    EXPECT_TRUE(windows_gone(2s));
}

TEST(ViewExportDisplay, APageThatNeverFinishesLoadingIsGivenUpAfterTwentySecondsWithoutAWindowLeft) {
    // A listener that is never answered: the page's image waits for ever.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string hanging = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/never.png";

    ToolsWorld world;
    add_page(world, "slow", "views/slow.html", coloured_page("#ffffff", "<img src=\"" + hanging + "\">"));
    const auto started = std::chrono::steady_clock::now();
    auto png = export_view(world, "slow", "desktop");
    const auto waited = std::chrono::steady_clock::now() - started;
    ::close(silent);
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error(), core::command_error("export", "The page didn't finish loading."));
    EXPECT_GE(waited, 20s);
    EXPECT_LT(waited, 30s);
    EXPECT_TRUE(windows_gone(2s));
}

}  // namespace
}  // namespace pellora::sessions
