// Handing a view's file over: which file each view names, the size limits,
// and files that went or were swapped for a link since the view was shown.
#include <gtest/gtest.h>

#include "sessions/export/view_file.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::sessions {
namespace {

namespace fs = std::filesystem;
using pellora::testing::TerminalWorld;
using pellora::testing::write_file;

// A session with one view of each kind. The images view names its files through its job's items,
// the others through their own file field. The clip starts empty, so a test that wants the video
// handed over must give it a size first.
struct ViewWorld : TerminalWorld {
    ViewWorld() {
        ImageJob job;
        for (const char* name : {"a.png", "b.png", "c.png"}) {
            // The contents carry the file's name, so a mix-up between items shows in the bytes
            // handed over.
            write_file(session->folder / "work" / name, std::string("bytes of ") + name);
            job.items.push_back(ImageItem{"done", std::string("work/") + name, std::nullopt});
        }
        add_view("images1", "images", std::nullopt, std::move(job));
        add_view("image1", "image", "views/photo.png");
        add_view("video1", "video", "views/clip.mp4");
        add_view("page1", "page", "views/page.html");
        write_file(session->folder / "views" / "photo.png", "photo");
        write_file(session->folder / "views" / "page.html", "<p>page</p>");
        write_file(session->folder / "views" / "clip.mp4", "");
    }
    void add_view(std::string id, std::string kind, std::optional<std::string> file,
                  std::optional<ImageJob> job = std::nullopt) {
        ViewMeta view;
        view.id = std::move(id);
        view.kind = std::move(kind);
        view.file = std::move(file);
        view.job = std::move(job);
        std::lock_guard lock(session->meta_lock);
        session->meta.views.push_back(std::move(view));
    }
    // An item left out stays empty rather than becoming 0, which is a real index.
    core::CommandResult<std::string> get(std::string_view view, std::optional<std::uint64_t> item = std::nullopt) {
        return view_file_body(*rt, session->id, view, item);
    }
};

core::CommandError error(std::string_view code, std::string_view message) { return core::command_error(code, message); }

TEST(ViewFile, EachViewHandsOverTheFileItNames) {
    ViewWorld world;
    EXPECT_EQ(world.get("images1", 2), "bytes of c.png");
    EXPECT_EQ(world.get("image1"), "photo");
    // Items count from 0, so 3 is one past the last of the three images. An images view needs an
    // item and a single image must not have one: even 0 is refused for image1.
    const struct {
        const char* view;
        std::optional<std::uint64_t> item;
        core::CommandError expected;
    } refused[] = {
        {"images1", 3, error("not_found", "This image isn’t in the view.")},
        {"images1", std::nullopt, error("usage", "Name one image of an images view, and only of one.")},
        {"image1", 0, error("usage", "Name one image of an images view, and only of one.")},
        {"page1", std::nullopt, error("usage", "Only image and video views have a file to save.")},
        {"gone", std::nullopt, error("not_found", "This view is no longer in the session.")},
    };
    for (const auto& c : refused) EXPECT_EQ(world.get(c.view, c.item).error(), c.expected) << c.view;
    EXPECT_EQ(view_file_body(*world.rt, "s0000000000zz", "image1", std::nullopt).error().code, "not_open");
}

// The limit is inclusive: exactly max_view_file_bytes passes and one byte more is refused. An
// empty file gets the same message as one that is too big.
TEST(ViewFile, FilesUpTo64MiBPassAndEmptyOrLargerOnesAreRefused) {
    ViewWorld world;
    const fs::path clip = world.session->folder / "views" / "clip.mp4";
    const auto too_big = error("usage", "Only files of up to 64 MiB can be saved to the project.");
    EXPECT_EQ(world.get("video1").error(), too_big);
    // Growing a file with resize_file fills it with zeros, so the test needn't write 64 MiB
    // itself.
    fs::resize_file(clip, max_view_file_bytes);
    auto whole = world.get("video1");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), max_view_file_bytes);
    fs::resize_file(clip, max_view_file_bytes + 1);
    EXPECT_EQ(world.get("video1").error(), too_big);
}

TEST(ViewFile, AFileThatWentOrBecameALinkIsNotHandedOver) {
    ViewWorld world;
    const fs::path photo = world.session->folder / "views" / "photo.png";
    const fs::path secret = world.dir.path() / "secret.txt";
    write_file(secret, "private");
    fs::remove(photo);
    const auto gone = error("not_found", "The file is no longer in the session folder.");
    EXPECT_EQ(world.get("image1").error(), gone);
    // The link's target exists and holds text, so this refusal comes from the link itself; a
    // reader that followed it would hand over "private".
    fs::create_symlink(secret, photo);
    EXPECT_EQ(world.get("image1").error(), gone);
}

}  // namespace
}  // namespace pellora::sessions
