// What view_export refuses before any window opens.
#include <gtest/gtest.h>

#include "sessions/export/view_export.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::sessions {
namespace {

// Each call asks for something that can't be exported: a view of the wrong kind, a page with no
// file, an id no view has, or a session that isn't open.
TEST(ViewExport, OnlyPageViewsOfAnOpenSessionAreExported) {
    pellora::testing::TerminalWorld world;
    for (const char* kind : {"image", "video", "page"}) {
        ViewMeta view;
        view.id = std::string("v-") + kind;
        view.kind = kind;
        if (view.kind != "page") view.file = "views/a.png";  // a page without a file has nothing to show
        // The lock ends with each loop pass, so it is free again before the export calls below.
        std::lock_guard lock(world.session->meta_lock);
        world.session->meta.views.push_back(std::move(view));
    }
    const auto only_pages = core::command_error("usage", "Only pages can be exported.");
    EXPECT_EQ(view_export_body(*world.rt, world.session->id, "v-image", "desktop").error(), only_pages);
    EXPECT_EQ(view_export_body(*world.rt, world.session->id, "v-video", "mobile").error(), only_pages);
    // The kind is right here, but the missing file gets the same refusal as a wrong kind.
    EXPECT_EQ(view_export_body(*world.rt, world.session->id, "v-page", "desktop").error(), only_pages);
    EXPECT_EQ(view_export_body(*world.rt, world.session->id, "gone", "desktop").error(),
              core::command_error("not_found", "This view is no longer in the session."));
    // Only the code is compared, so this test leaves the wording of the message open.
    EXPECT_EQ(view_export_body(*world.rt, "s0000000000zz", "v-page", "desktop").error().code, "not_open");
}

}  // namespace
}  // namespace pellora::sessions
