// The stored conversation read as one text for a snapshot: the same entries,
// in the same order, as reading them one by one, whatever a row holds.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "store/conversation_store.hpp"

namespace pellora::agent {
namespace {

using nlohmann::json;

TEST(ConversationStore, TheEntriesTextHoldsWhatReadingEachEntryGives) {
    char pattern[] = "/tmp/pellora-store-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path path = folder / "agent.sqlite";
    {
        auto store = ConversationStore::open(path);
        ASSERT_TRUE(store) << store.error();
        EXPECT_EQ((*store)->entries_text(), "[]");
        ASSERT_TRUE((*store)->append({{"id", "e1"}, {"kind", "pi.user"}, {"text", "line one\nline \"two\" é \u2028"}}));
        ASSERT_TRUE((*store)->append({{"id", "e2"}, {"kind", "pi.assistant"}, {"model", json::array({{{"role", "assistant"}}})}}));
    }
    // Rows written otherwise than append() writes them.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* rows[] = {"{\n  \"id\": \"e3\",\n  \"kind\": \"spread over lines\"\n}", "[1,2]", "{\"id\":\"e4\",", "", "  {\"id\":\"e5\"}",
                          "{\"id\":\"e6\",\"kind\":\"last\"}"};
    int n = 0;
    for (const char* body : rows) {
        const std::string sql = "INSERT INTO entries (id, body) VALUES ('raw" + std::to_string(n++) + "', '" + body + "')";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << body;
    }
    sqlite3_close(db);

    auto store = ConversationStore::open(path);
    ASSERT_TRUE(store) << store.error();
    const std::string text = (*store)->entries_text();
    EXPECT_EQ(text.find('\n'), std::string::npos) << "a snapshot is one line";
    const json read_each = (*store)->entries();
    EXPECT_EQ(json::parse(text), read_each);
    std::string ids;
    for (const auto& entry : read_each) ids += entry.value("id", "?") + " ";
    EXPECT_EQ(ids, "e1 e2 e3 e5 e6 ");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pellora::agent
