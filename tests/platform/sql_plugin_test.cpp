/*
 * Drives the SQL plug-in through its commands against a real database file in a temporary folder.
 * Each test loads the database first, since statements need it open, then runs execute and select
 * with arguments built by one helper. Answers are compared as JSON, and failures as parts of their
 * error text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/plugins/sql_plugin.hpp"
#include "plugin_test_support.hpp"

using namespace pellora::platform;
using namespace pellora::testing;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A braced list such as {"z", 7, 1.5} arrives here as a JSON array, one entry for each parameter.
// The database name is fixed, so a test must load that same name before using this.
json query(std::string_view sql, json values = json::array()) {
    return {{"db", "sqlite:pellora.db"}, {"query", sql}, {"values", std::move(values)}};
}

}  // namespace

TEST(SqlPlugin, LoadCreatesTheFileAndRowsKeepTheStatementsColumnOrder) {
    TempDir dir;
    SqlPlugin sql(dir.path);
    EXPECT_EQ(expect_value(call_plugin(sql, "load", {{"db", "sqlite:pellora.db"}})), "sqlite:pellora.db");
    EXPECT_TRUE(std::filesystem::exists(dir.path / "pellora.db"));

    expect_value(call_plugin(sql, "execute", query("CREATE TABLE t (zeta TEXT, alpha INTEGER, mid REAL, b BLOB)")));
    EXPECT_EQ(expect_value(call_plugin(sql, "execute", query("INSERT INTO t VALUES ($1, $2, $3, NULL)", {"z", 7, 1.5}))),
              ordered_json::parse("[1, 1]"));
    // The answer is the number of rows changed, then the last row id: two rows join the one
    // already there, giving [2, 3]. Plain question marks take values from left to right, so the
    // second row gets 9 and null.
    EXPECT_EQ(expect_value(call_plugin(sql, "execute", query("INSERT INTO t (alpha, zeta) VALUES (?, ?), (?, ?)",
                                                             {8, "y", 9, nullptr}))),
              ordered_json::parse("[2, 3]"));

    auto rows = expect_value(call_plugin(sql, "select", query("SELECT zeta, alpha, mid, b FROM t ORDER BY alpha")));
    ASSERT_EQ(rows.size(), 3u);
    // Compares the text because key order matters here: sorted keys would put alpha before zeta.
    EXPECT_EQ(rows[0].dump(), R"({"zeta":"z","alpha":7,"mid":1.5,"b":null})");
    EXPECT_EQ(rows[2].dump(), R"({"zeta":null,"alpha":9,"mid":null,"b":null})");
    // Numbered parameters pick their value by number, whatever their order.
    auto picked = expect_value(call_plugin(sql, "select", query("SELECT $2 AS second, $1 AS first", {"one", "two"})));
    EXPECT_EQ(picked[0].dump(), R"({"second":"two","first":"one"})");

    EXPECT_EQ(expect_value(call_plugin(sql, "close", {{"db", "sqlite:pellora.db"}})), true);
    // Closing a database that isn't open answers false and is no error, while a select on it
    // fails.
    EXPECT_EQ(expect_value(call_plugin(sql, "close", {{"db", "sqlite:pellora.db"}})), false);
    EXPECT_FALSE(call_plugin(sql, "select", query("SELECT 1")));
}

TEST(SqlPlugin, ValuesAreBoundNeverSpliced) {
    TempDir dir;
    SqlPlugin sql(dir.path);
    expect_value(call_plugin(sql, "load", {{"db", "sqlite:pellora.db"}}));
    expect_value(call_plugin(sql, "execute", query("CREATE TABLE t (v TEXT)")));
    // Pasted into the statement, this text would end the literal and drop the table, and the
    // select below would fail. Bound, it comes back unchanged.
    std::string hostile = "x'); DROP TABLE t; --";
    expect_value(call_plugin(sql, "execute", query("INSERT INTO t VALUES (?)", {hostile})));
    auto rows = expect_value(call_plugin(sql, "select", query("SELECT v FROM t")));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["v"], hostile);
}

TEST(SqlPlugin, FailuresAreTextsAndOtherPathsAreRefused) {
    TempDir dir;
    SqlPlugin sql(dir.path);
    for (const char* db : {"sqlite:../x.db", "sqlite:/tmp/x.db", "sqlite:a/x.db", "pellora.db", "sqlite:"})
        EXPECT_FALSE(call_plugin(sql, "load", {{"db", db}})) << db;
    expect_value(call_plugin(sql, "load", {{"db", "sqlite:pellora.db"}}));
    auto bad = call_plugin(sql, "execute", query("CREATE TABLE"));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("SQLite error"), std::string::npos);
    // Two parameters but one value: the call must fail and not bind null to the second.
    auto short_of_values = call_plugin(sql, "select", query("SELECT ?, ?", {1}));
    ASSERT_FALSE(short_of_values);
    EXPECT_NE(short_of_values.error().find("parameters"), std::string::npos);
}
