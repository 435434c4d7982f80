// The view route of the panel server against links an agent puts into the
// session folder: never a file outside views/ or work/ is served.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "panel/tools_fixture.hpp"
#include "sessions/panel/view_files.hpp"

namespace fs = std::filesystem;
using pellora::sessions::find_view_file;
using pellora::testing::http_request;
using pellora::testing::raw_request;
using pellora::testing::RawAnswer;
using pellora::testing::ToolsWorld;
using pellora::testing::write_file;

namespace {

RawAnswer get_view(const ToolsWorld& w, std::string_view rest) {
    auto base = w.session->panel_addresses().view_base;
    return raw_request(w.port(), http_request("GET", base.substr(base.find("/v/")) + std::string(rest), w.port()));
}

TEST(ViewRoute, AViewsOrWorkFolderThatIsALinkServesNothing) {
    ToolsWorld w;
    fs::path outside = w.dir.path() / "outside";
    write_file(outside / "a.html", "outside");
    for (const char* folder : {"views", "work"}) {
        fs::remove_all(w.folder / folder);
        fs::create_symlink(outside, w.folder / folder);
        const std::string file = std::string(folder) + "/a.html";
        EXPECT_EQ(get_view(w, file).status, 404) << file;
        EXPECT_FALSE(find_view_file(w.folder, file)) << file;
        EXPECT_FALSE(find_view_file(w.folder, std::string(folder) + "/")) << folder;
    }
}

TEST(ViewRoute, LinksInsideTheFolderCountOnlyWhileTheyStayInIt) {
    ToolsWorld w;
    write_file(w.folder / "views" / "a.html", "inside");
    write_file(w.folder / "views" / "site" / "index.html", "site");
    write_file(w.folder / "work" / "notes.html", "work");
    write_file(w.dir.path() / "outside.html", "outside");
    fs::create_symlink("a.html", w.folder / "views" / "alias.html");
    fs::create_symlink("site", w.folder / "views" / "alias-site");
    fs::create_symlink("../work/notes.html", w.folder / "views" / "to-work.html");
    fs::create_symlink(w.dir.path() / "outside.html", w.folder / "views" / "out.html");
    fs::create_symlink("../.pellora/session.json", w.folder / "views" / "record.html");

    struct Case {
        const char* file;
        int status;
        const char* body;
    };
    for (const auto& c : {Case{"views/alias.html", 200, "inside"}, Case{"views/alias-site/", 200, "site"},
                          Case{"views/to-work.html", 404, ""}, Case{"views/out.html", 404, ""},
                          Case{"views/record.html", 404, ""}}) {
        RawAnswer answer = get_view(w, c.file);
        EXPECT_EQ(answer.status, c.status) << c.file;
        EXPECT_EQ(answer.body, c.status == 200 ? c.body : "not found") << c.file;
    }
    auto found = find_view_file(w.folder, "views/alias.html");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, fs::canonical(w.folder / "views" / "a.html"));
}

// A checked file is the file that is read, whatever is put at its name after.
TEST(ViewRoute, TheCheckedFileIsTheOneRead) {
    ToolsWorld w;
    write_file(w.folder / "views" / "a.html", "inside");
    write_file(w.dir.path() / "outside.html", "outside");
    auto checked = find_view_file(w.folder, "views/a.html");
    ASSERT_TRUE(checked);
    fs::remove(w.folder / "views" / "a.html");
    fs::create_symlink(w.dir.path() / "outside.html", w.folder / "views" / "a.html");

    auto opened = pellora::sessions::open_view_file(*checked);
    ASSERT_TRUE(opened);
    char bytes[16] = {};
    EXPECT_EQ(::read(opened->fd, bytes, sizeof bytes), 6);
    EXPECT_EQ(std::string(bytes), "inside");
    ::close(opened->fd);
    EXPECT_FALSE(find_view_file(w.folder, "views/a.html"));
}

// A folder inside views/ swapped back and forth with a link to a folder
// outside while requests for a file in it are served.
TEST(ViewRoute, AFolderSwappedForALinkNeverServesAFileOutside) {
    ToolsWorld w;
    fs::path views = w.folder / "views";
    write_file(views / "sub" / "page.html", "inside");
    write_file(w.dir.path() / "outside" / "page.html", "OUTSIDE");

    std::atomic<bool> done{false};
    std::jthread swapper([&] {
        while (!done.load()) {
            ::rename((views / "sub").c_str(), (views / "held").c_str());
            ::symlink((w.dir.path() / "outside").c_str(), (views / "sub").c_str());
            ::unlink((views / "sub").c_str());
            ::rename((views / "held").c_str(), (views / "sub").c_str());
        }
    });
    int inside = 0, outside = 0;
    auto count = [&](std::string_view body) {
        if (body == "inside") ++inside;
        if (body.find("OUTSIDE") != std::string_view::npos) ++outside;
    };
    // Through the route, and many more times straight through the check and
    // the open it serves from.
    for (int i = 0; i < 2000; ++i) count(get_view(w, "views/sub/page.html").body);
    for (int i = 0; i < 100000; ++i) {
        auto found = find_view_file(w.folder, "views/sub/page.html");
        if (!found) continue;
        auto opened = pellora::sessions::open_view_file(*found);
        if (!opened) continue;
        char bytes[16] = {};
        ssize_t n = ::read(opened->fd, bytes, sizeof bytes);
        ::close(opened->fd);
        count(std::string_view(bytes, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    done.store(true);
    swapper.join();
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 0) << "the route served nothing while the folder moved";
}

}  // namespace
