#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/panel/view_files.hpp"
#include "sessions/panel/views.hpp"
#include "panel/tools_fixture.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace pellora::sessions;
using pellora::testing::write_file;

namespace {

TEST(Views, MakesNamesFromAnyText) {
    struct Case {
        const char* text;
        const char* name;
    };
    for (auto [text, name] : {Case{"Launch Plan (v2).HTML", "launch-plan-v2-.html"}, Case{"--.a.--", "a"},
                              Case{"Ünïcode", "n-code"}, Case{"!!!", ""}, Case{"A\xE2\x84\xAA", "ak"},
                              Case{"a\xFF" "b", "a-b"}})
        EXPECT_EQ(view_name_slug(text), name) << text;
    std::string long_text(70, 'x');
    long_text[64] = '-';
    EXPECT_EQ(view_name_slug(long_text).size(), 64u);
    EXPECT_EQ(view_name_slug(std::string(63, 'a') + "-b"), std::string(63, 'a') + "-");
}

TEST(Views, ResolvesWhatAnAgentWrote) {
    pellora::testing::TempDir dir;
    const fs::path session = fs::canonical(dir.path()) / "s";
    fs::create_directories(session / "views");
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);

    auto spaced = resolve_session_path(session, "@views/a\xC2\xA0" "b.html");
    EXPECT_EQ(spaced.resolved, session / "views" / "a b.html");
    EXPECT_TRUE(spaced.inside);
    EXPECT_EQ(spaced.display, "views/a b.html");

    auto outside = resolve_session_path(session, "../outside.txt");
    EXPECT_EQ(outside.resolved, session.parent_path() / "outside.txt");
    EXPECT_FALSE(outside.inside);
    EXPECT_EQ(outside.display, (session.parent_path() / "outside.txt").string());

    EXPECT_EQ(resolve_session_path(session, "file:///tmp/x%20y.png").resolved, fs::path("/tmp/x y.png"));
    EXPECT_EQ(resolve_session_path(session, "file://localhost/tmp/a.png").normalized, fs::path("/tmp/a.png"));
    EXPECT_EQ(resolve_session_path(session, "~/notes.md").normalized, dir.path() / "home" / "notes.md");
    EXPECT_EQ(resolve_session_path(session, "/../../etc/./x").normalized, fs::path("/etc/x"));

    // A link inside the session that leads out is resolved out.
    fs::create_symlink(dir.path(), session / "views" / "up");
    auto linked = resolve_session_path(session, "views/up/file.txt");
    EXPECT_FALSE(linked.inside);
    EXPECT_EQ(linked.normalized, session / "views" / "up" / "file.txt");
}

TEST(Views, ServesOnlyRegularFilesOfViewsAndWork) {
    pellora::testing::TempDir dir;
    const fs::path session = dir.path() / "s";
    write_file(session / "views" / "a.html", "a");
    write_file(session / "views" / ".hidden.html", "h");
    write_file(session / "views" / "site" / "index.html", "i");
    write_file(session / "assets" / "a.png", "p");
    for (const char* bad : {"views", "views//a.html", "views/.hidden.html", "work/../views/a.html", "assets/a.png",
                            "views/missing.html", "views/a.html/", "views\\a.html"})
        EXPECT_FALSE(resolve_view_file(session, bad)) << bad;
    EXPECT_EQ(resolve_view_file(session, "views/site/"), fs::canonical(session / "views" / "site" / "index.html"));
    EXPECT_EQ(resolve_view_file(session, "views/a.html"), fs::canonical(session / "views" / "a.html"));

    // A work folder that is itself a link serves nothing: it would hand out
    // the whole of the link's target.
    write_file(dir.path() / "elsewhere" / "b.png", "b");
    fs::create_directories(session / "work");
    fs::remove(session / "work");
    fs::create_symlink(dir.path() / "elsewhere", session / "work");
    EXPECT_FALSE(resolve_view_file(session, "work/b.png"));
}

TEST(Views, DecidesKindNameAndTitle) {
    pellora::testing::ToolsWorld w;
    write_file(w.folder / "work" / "clip.MOV", "m");
    write_file(w.folder / "work" / "notes.md", "n");
    write_file(w.folder / "views" / "site" / "index.html", "i");
    write_file(w.folder / "views" / "shot.png", "p");
    auto show = [&](json request) { return show_view(*w.session, "a1", request); };

    auto video = show({{"file", (w.folder / "work" / "clip.MOV").string()}, {"title", std::string(200, 't')}});
    EXPECT_EQ(video.body["data"]["view"]["kind"], "video");
    EXPECT_EQ(video.body["data"]["view"]["title"], std::string(120, 't'));

    const std::string kind_message =
        "Show an HTML page (.html), an image (.png .jpg .webp .gif .svg) or a video (.mp4 .webm .mov).";
    for (const fs::path& file : {w.folder / "work" / "notes.md", w.folder / "views" / "site"}) {
        auto refused = show({{"file", file.string()}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body["error"]["message"], kind_message) << file;
    }
    auto missing = show({{"file", "/nowhere/x.png"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body["error"]["message"], "/nowhere/x.png: no such file.");
    EXPECT_EQ(show({{"file", 5}}).body["error"]["message"], "Name a file to show.");

    auto blank_title = show({{"file", (w.folder / "views" / "shot.png").string()}, {"title", "  \n "}, {"name", "!!!"}});
    EXPECT_EQ(blank_title.body["data"]["view"]["name"], "view");
    EXPECT_EQ(blank_title.body["data"]["view"]["title"], "shot.png");

    {
        std::lock_guard lock(w.session->meta_lock);
        ViewMeta question;
        question.id = "vq";
        question.name = "ask-1";
        question.kind = "question";
        w.session->meta.views.push_back(question);
    }
    auto taken = show({{"file", (w.folder / "views" / "shot.png").string()}, {"name", "ask-1"}});
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body["error"]["code"], "name_in_use");
    EXPECT_EQ(taken.body["error"]["message"], "“ask-1” is a question; pick another --name.");
}

}  // namespace
