// The interface's reply to an account call, through its command row.
#include <gtest/gtest.h>

#include "../sessions/fixture.hpp"
#include "app/router/command_table.hpp"
#include "core/random.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::app {
namespace {

using nlohmann::json;

// The row's body and its argument specs are tested directly, with no router in between.
TEST(VisibilityAccountReply, RefusesUnknownIdsAndStatusesOutsideSixteenBits) {
    const CommandRow* row = find_command("visibility_account_reply");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->runs_on, RunsOn::Router);

    testing::TempDir data;
    CommandInput input;
    input.rt = sessions::SessionRuntime::create({data.path(), nullptr, std::nullopt, std::nullopt});
    // The id is random, so no call is waiting for it. Such a reply answers false and is not an
    // error.
    input.args = {json(core::random_hex(16)), json(200), json()};
    auto answer = row->body(input);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, json(false));

    // The specs stand in argument order: 0 is the id, 1 the status and 2 the body.
    std::vector<ArgSpec> specs(row->args);
    // 65535 is the largest sixteen-bit value and passes; 65536 and -1 must be refused, not wrapped
    // round to 0 and 65535.
    json too_big = 65536, negative = -1, highest = 65535;
    EXPECT_FALSE(decode_arg(row->name, specs[1], &too_big).has_value());
    EXPECT_FALSE(decode_arg(row->name, specs[1], &negative).has_value());
    EXPECT_TRUE(decode_arg(row->name, specs[1], &highest).has_value());
    EXPECT_TRUE(decode_arg(row->name, specs[2], nullptr).has_value());  // the body may be left out
}

}  // namespace
}  // namespace pellora::app
