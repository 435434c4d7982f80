// The person's declined changes and dismissed suggestions are never dropped
// without a trace: a damaged list file is kept aside before the next write
// replaces it, and when that copy can't be made nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "child_process.hpp"
#include "visibility/declined.hpp"
#include "visibility/dismissed.hpp"
#include "visibility_fixture.hpp"

using namespace pellora;
using namespace pellora::visibility;
namespace fs = std::filesystem;

namespace {

struct ListFile {
    const char* name;
    // Adds one entry the way the product does; true when it was written.
    std::function<bool(pt::RuntimeFixture&)> add;
};

const ListFile lists[] = {
    {"declined.json",
     [](pt::RuntimeFixture& world) {
         return append_declined(world.data.path(), "p1", {{"seo.a", "a.html", 1, "s1", "c1"}}).has_value();
     }},
    {"dismissed.json", [](pt::RuntimeFixture& world) { return visibility_dismiss(*world.rt, "p1", "gbp.claim").has_value(); }},
};

std::vector<fs::path> kept_copies(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> kept;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().starts_with(name + ".invalid-")) kept.push_back(entry.path());
    return kept;
}

}  // namespace

TEST(DamagedLists, ADamagedListIsKeptAsideWithOneLineBeforeTheNextWrite) {
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        pt::RuntimeFixture world;
        fs::path folder = world.data.path() / "projects/p1/visibility";
        const std::string damaged = R"({"v": 1, "keys": ["older.one", "older.two"], "items": [{"checkId": )";
        pt::write_file(folder / list.name, damaged);

        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(list.add(world));
        std::string said = ::testing::internal::GetCapturedStderr();

        auto kept = kept_copies(folder, list.name);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(pt::read_file(kept[0]), damaged);
        EXPECT_TRUE(said.starts_with("pellora: ")) << said;
        EXPECT_EQ(std::ranges::count(said, '\n'), 1) << said;
        EXPECT_NE(said.find(kept[0].filename().string()), std::string::npos) << said;

        // The file now reads whole again, and a good file is never copied.
        ASSERT_TRUE(list.add(world));
        EXPECT_EQ(kept_copies(folder, list.name).size(), 1u);
    }
}

TEST(DamagedLists, AListThatGivesAMemberTwiceIsAmbiguousAndKeptAsideAsDamaged) {
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        pt::RuntimeFixture world;
        fs::path folder = world.data.path() / "projects/p1/visibility";
        const std::string repeated = R"({"v": 1, "keys": ["older.one"], "items": [], "keys": ["older.two"], "items": []})";
        pt::write_file(folder / list.name, repeated);

        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(list.add(world));
        ::testing::internal::GetCapturedStderr();

        auto kept = kept_copies(folder, list.name);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(pt::read_file(kept[0]), repeated);
    }
}

TEST(DamagedLists, ACopyThatCantBeMadeStopsTheWriteAndLeavesTheDamagedFile) {
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        pt::RuntimeFixture world;
        fs::path folder = world.data.path() / "projects/p1/visibility";
        // Larger than the child may write; the new list itself is smaller.
        const std::string damaged = "{\"v\": 1, \"keys\": [" + std::string(1024, ' ');
        pt::write_file(folder / list.name, damaged);

        int code = pt::in_child_writing_at_most(256, [&] { return list.add(world) ? 0 : 1; });
        EXPECT_EQ(code, 1);
        EXPECT_EQ(pt::read_file(folder / list.name), damaged);
        EXPECT_TRUE(kept_copies(folder, list.name).empty());
    }
}
