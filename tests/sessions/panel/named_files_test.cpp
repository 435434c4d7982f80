// The files the in-session command and the backend command line read for an
// agent: inside the session folder only by their own name, never through a
// link, not even one swapped in while they read, and never a file with a
// second name (a hard link), which the kernel can't tell from the session's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "link_swapper.hpp"
#include "sessions/panel/named_files.hpp"

namespace fs = std::filesystem;
using namespace pellora::sessions;
using pellora::testing::TempDir;
using pellora::testing::write_file;

namespace {

struct Places {
    TempDir temp;
    fs::path root = fs::canonical(temp.path());
    fs::path session = root / "session";
    fs::path outside = root / "outside";

    Places() {
        write_file(session / "work/a.json", "{\"genuine\": true}");
        write_file(outside / "credentials.json", "{\"refreshToken\": \"SECRET\"}");
        write_file(outside / "picture.json", "{\"picture\": true}");
        std::filesystem::create_hard_link(outside / "picture.json", session / "work/hard.json");
        fs::create_symlink(outside / "credentials.json", session / "work/link.json");
        fs::create_directory_symlink(outside, session / "out");
        fs::create_directory_symlink(session, root / "session-link");
        ::mkfifo((session / "work/fifo").c_str(), 0600);
    }
};

TEST(NamedFiles, InsideTheSessionOnlyTheFileItselfIsRead) {
    Places places;
    NamedFilePlace in_session{places.session, places.session};
    struct Row {
        const char* name;
        NamedFilePlace place;
        std::string given;
        std::string bytes;                      // what is read, when it is
        std::optional<std::errc> error;         // else the error
        bool regular = true;
    };
    const Row rows[] = {
        {"a file of the session", in_session, "work/a.json", "{\"genuine\": true}", {}},
        {"named absolutely", in_session, (places.session / "work/a.json").string(), "{\"genuine\": true}", {}},
        {"with a step back that stays inside", in_session, "work/../work/a.json", "{\"genuine\": true}", {}},
        {"from a folder below", {places.session / "work", places.session}, "a.json", "{\"genuine\": true}", {}},
        // The session named through a link of the person's own still counts.
        {"the session named through a link", {places.session, places.root / "session-link"}, "work/a.json",
         "{\"genuine\": true}", {}},
        {"a link to a file outside", in_session, "work/link.json", "", std::errc::too_many_symbolic_link_levels},
        {"a linked folder on the way", in_session, "out/credentials.json", "", std::errc::too_many_symbolic_link_levels},
        {"a link named absolutely", in_session, (places.session / "work/link.json").string(), "",
         std::errc::too_many_symbolic_link_levels},
        {"a step back through a link", in_session, "out/../session/work/a.json", "", std::errc::too_many_symbolic_link_levels},
        // Planted to make the command wait: answered at once, unread.
        {"a FIFO", in_session, "work/fifo", "", {}, false},
        // Outside the session folder, or outside a session, names are opened
        // as named.
        {"a file outside, named so", in_session, (places.outside / "credentials.json").string(),
         "{\"refreshToken\": \"SECRET\"}", {}},
        {"a link outside a session", {places.session, std::nullopt}, "work/link.json", "{\"refreshToken\": \"SECRET\"}", {}},
        // A second name, wherever either lies, for a session's command.
        {"a hard link to a file outside", in_session, "work/hard.json", "", std::errc::too_many_links},
        {"the file outside by its other name", in_session, (places.outside / "picture.json").string(), "",
         std::errc::too_many_links},
        {"a hard link outside a session", {places.session, std::nullopt}, "work/hard.json", "{\"picture\": true}", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto read = read_named_file(row.place, row.given, 1024);
        if (row.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), std::make_error_code(*row.error)) << read.error().message();
            EXPECT_TRUE(named_file_refusal(read.error()));
            continue;
        }
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(read->kind == pellora::platform::BeneathFile::Kind::Regular, row.regular);
        EXPECT_EQ(read->bytes, row.bytes);
    }
    EXPECT_EQ(*named_file_refusal(std::make_error_code(std::errc::too_many_symbolic_link_levels)),
              "it goes through a symbolic link, which commands don’t follow in this session’s folder");
    EXPECT_EQ(*named_file_refusal(std::make_error_code(std::errc::too_many_links)),
              "it is a hard link (a file with more than one name), which commands don’t read for an agent: use a copy "
              "of the file instead");
    EXPECT_FALSE(named_file_refusal(std::make_error_code(std::errc::no_such_file_or_directory)));
}

TEST(NamedFiles, ALinkSwappedInWhileReadingIsNeverFollowed) {
    Places places;
    write_file(places.root / "genuine.json", "{\"genuine\": true}");
    pellora::testing::LinkSwapper swapper(places.session / "work/a.json", places.root / "genuine.json",
                                          places.outside / "credentials.json");
    ASSERT_TRUE(swapper.running());
    NamedFilePlace place{places.session, places.session};
    for (int i = 0; i < 2000; ++i) {
        auto read = read_named_file(place, "work/a.json", 1024);
        if (read) {
            ASSERT_EQ(read->bytes, "{\"genuine\": true}");
        } else {
            // The renames leave no moment without the name: a link is all
            // it can meet.
            ASSERT_EQ(read.error(), std::make_error_code(std::errc::too_many_symbolic_link_levels)) << read.error().message();
        }
    }
}

}  // namespace
