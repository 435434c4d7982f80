// The agent's parts that stand alone: the event-stream reader, files written
// beneath the session folder, and cut output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "providers/sse_reader.hpp"
#include "tools/session_paths.hpp"
#include "tools/tool.hpp"

namespace pellora::agent {
namespace {

// Each row gives its chunks in order to a fresh reader and compares the full list of events, so an
// extra, missing or reordered event fails it. An empty first string in an expected pair means the
// stream named no event.
TEST(SseReader, SplitsEventsHoweverTheBytesArrive) {
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The split row cuts "message_start" into "mess" and "age_start" and sends the closing blank
    // line as a chunk of its own, so the reader has to keep an unfinished line, and an unfinished
    // event, from one feed to the next.
    const Case cases[] = {
        {"one event", {"data: {\"a\":1}\n\n"}, {{"", "{\"a\":1}"}}},
        {"named, split mid-line", {"event: mess", "age_start\ndata: {", "}\n", "\n"}, {{"message_start", "{}"}}},
        {"carriage returns", {"event: x\r\ndata: 1\r\n\r\n"}, {{"x", "1"}}},
        {"comments and blank runs", {": keep-alive\n\n\ndata: 2\n\n"}, {{"", "2"}}},
        {"several data lines", {"data: a\ndata: b\n\n"}, {{"", "a\nb"}}},
        {"last event without its blank line", {"data: [DONE]"}, {{"", "[DONE]"}}},
        {"no space after the colon", {"data:x\n\n"}, {{"", "x"}}},
        {"an event name alone is no event", {"event: ping\n\ndata: y\n\n"}, {{"", "y"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<std::string, std::string>> seen;
        SseReader reader([&](const std::string& name, const std::string& data) { seen.emplace_back(name, data); });
        for (const auto& chunk : row.chunks) reader.feed(chunk);
        // "data: [DONE]" ends without even a newline, so nothing before this call can tell the
        // reader that the line is complete.
        reader.finish();
        EXPECT_EQ(seen, row.expected);
    }
}

// The session folder and the outside one are siblings under a fresh root, so a link or a ".." can
// lead out of the session without touching real files.
class BeneathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array, and m_root
        // is taken from it after the call.
        char pattern[] = "/tmp/pellora-beneath-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_session = m_root / "session";
        m_outside = m_root / "outside";
        std::filesystem::create_directories(m_session);
        std::filesystem::create_directories(m_outside);
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }
    std::filesystem::path m_root, m_session, m_outside;
};

TEST_F(BeneathTest, WritesInsideTheSessionNeverFollowALinkOut) {
    // A link planted in the session folder that leads out of it, as one
    // swapped in after the call was allowed would.
    std::filesystem::create_directory_symlink(m_outside, m_session / "work");
    std::filesystem::create_symlink(m_outside / "target.txt", m_session / "note.txt");
    // The alias link made next has the relative target "inside", which is read from the link's own
    // folder and so leads to session/inside.
    std::filesystem::create_directory(m_session / "inside");
    std::filesystem::create_directory_symlink("inside", m_session / "alias");

    struct Case {
        std::string path;
        bool written;
    };
    const Case cases[] = {
        {"work/new.txt", false},           // through a folder link that leads out
        {"work/deeper/new.txt", false},
        {"alias/kept.txt", true},          // a link that stays inside is fine
        {"made/up/folders/file.txt", true},
        {"note.txt", true},                // replaces the link itself, not its target
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        auto path = resolve_agent_path(m_session, row.path);
        // Rows that must fail also count as beneath the session here, since their names alone look
        // inside; the refusal has to come from the write.
        ASSERT_FALSE(path.beneath.empty());
        auto written = write_agent_file(m_session, path, "hello");
        EXPECT_EQ(written.has_value(), row.written) << (written ? "" : written.error().message());
    }
    // target.txt was never created, so note.txt is a dangling link: a write that followed it would
    // make the file here, just as one through the work link would.
    EXPECT_TRUE(std::filesystem::is_empty(m_outside));
    EXPECT_FALSE(std::filesystem::is_symlink(m_session / "note.txt"));
    EXPECT_TRUE(std::filesystem::exists(m_session / "inside" / "kept.txt"));

    // Reads inside the session are held beneath it the same way.
    std::ofstream(m_outside / "secret.txt") << "outside";
    // The work link still leads to the outside folder and secret.txt was just written there, so a
    // missing file can't explain the failure.
    auto read = read_agent_file(m_session, resolve_agent_path(m_session, "work/secret.txt"), 1024);
    EXPECT_FALSE(read);
}

// An empty beneath marks a path outside the session. Such a write isn't held to the folder, and it
// makes the missing folder "a" on its way.
TEST_F(BeneathTest, PathsOutsideTheSessionAreWrittenWhereTheyPoint) {
    auto path = resolve_agent_path(m_session, (m_outside / "a" / "b.txt").string());
    EXPECT_TRUE(path.beneath.empty());
    ASSERT_TRUE(write_agent_file(m_session, path, "x"));
    EXPECT_TRUE(std::filesystem::exists(m_outside / "a" / "b.txt"));
    EXPECT_TRUE(resolve_agent_path(m_session, "../outside/c.txt").beneath.empty());
}

TEST(CutMiddle, KeepsHeadAndTailWithinTheLimitAndWholeCharacters) {
    // The text is 100 + 50 + 2 + 100 = 252 bytes. Of the limit of 90, the first 30 and the last 60
    // must survive, a third for the head and two thirds for the tail.
    std::string text = std::string(100, 'a') + std::string(50, 'b') + "é" + std::string(100, 'c');
    std::string cut = cut_middle(text, 90);
    EXPECT_TRUE(cut.starts_with(std::string(30, 'a')));
    EXPECT_TRUE(cut.ends_with(std::string(60, 'c')));
    EXPECT_NE(cut.find("bytes left out"), std::string::npos);
    EXPECT_EQ(cut_middle("short", 90), "short");
    // Each é is the two bytes C3 A9. A third of 51 is 17, an odd count that would end the head on
    // a lone C3, which the search below would find before the newline.
    std::string accents;
    for (int i = 0; i < 100; ++i) accents += "é";
    std::string kept = cut_middle(accents, 51);
    EXPECT_EQ(kept.find("\xc3\n"), std::string::npos);  // never half a character
}

}  // namespace
}  // namespace pellora::agent
