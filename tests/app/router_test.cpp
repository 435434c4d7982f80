/*
 * Sends named calls with JSON arguments through an `IpcDispatcher` and compares the whole outcome:
 * the `ok` flag and the value, which holds the answer on success and the refusal otherwise. Each
 * dispatcher stands on a fresh `ManagedState`, and a plug-in has to be added before a call can
 * reach it. Two tests go beneath the dispatcher, to the command table and to `decode_arg`, where a
 * single argument or row can be checked alone. Refusals are compared word for word, so rewording
 * one in the router means changing it here too.
 */
#include <algorithm>
#include <chrono>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/router/command_table.hpp"
#include "app/router/dispatch.hpp"
#include "dispatch_call.hpp"
#include "app/startup/managed_state.hpp"
#include "app/router/router.hpp"
#include "platform/plugins/plugin.hpp"

using namespace pellora::app;
using nlohmann::json;

namespace {

using pellora::testing::call;
using pellora::testing::call_json;
using pellora::testing::Outcome;

// Stands in for the store plug-in: `get` echoes its arguments, and `has`
// (granted too) is one this stand-in doesn't know.
class EchoPlugin final : public pellora::platform::Plugin {
public:
    std::string_view name() const override { return "store"; }
    void call(std::string_view command, const json& args, pellora::platform::PluginReply reply) override {
        // The `return` ends the call here, so `reply` runs once for each command and a `get` never
        // goes on to the error below.
        if (command == "get") return reply(pellora::platform::PluginAnswer(args));
        reply(std::unexpected("store has no command " + std::string(command)));
    }
};

}  // namespace

// All cases share one dispatcher, so a refused call must also leave it able to answer the next
// one.
TEST(Router, RejectsUnknownNamesAndDecodesArgumentsInOrder) {
    auto state = std::make_shared<ManagedState>();
    IpcDispatcher dispatcher(state);
    struct Case {
        const char* name;
        json args;
        bool ok;
        json answer;
    };
    // Names match by exact case, keys the command doesn't know are ignored, and null for `fail`
    // counts as leaving it out. For `port`, 70000 is a whole number above the u16 limit of 65535
    // and so an invalid value, while 1.5 is an invalid type. The `boom` and `a.b` cases decode
    // well and are refused by the command itself, so their errors lack the `invalid args` prefix,
    // and one is an object instead of text.
    const Case cases[] = {
        {"nope", json::object(), false, "Command nope not found"},
        {"Diag_echo", {{"text", "a"}}, false, "Command Diag_echo not found"},
        {"diag_echo", {{"text", "hi"}, {"extra", 1}}, true, {{"text", "hi"}}},
        {"diag_echo", {{"text", 5}}, false,
         "invalid args `text` for command `diag_echo`: invalid type: integer `5`, expected a string"},
        {"diag_echo", json::object(), false,
         "invalid args `text` for command `diag_echo`: command diag_echo missing required key text"},
        {"diag_echo", {{"text", "a"}, {"fail", "yes"}}, false,
         "invalid args `fail` for command `diag_echo`: invalid type: string \"yes\", expected a boolean"},
        {"diag_echo", {{"text", "a"}, {"fail", nullptr}}, true, {{"text", "a"}}},
        {"diag_echo", {{"text", "boom"}, {"fail", true}}, false, {{"code", "diag_failed"}, {"message", "boom"}}},
        {"auth_loopback_stop", {{"port", 70000}}, false,
         "invalid args `port` for command `auth_loopback_stop`: invalid value: integer `70000`, expected u16"},
        {"auth_loopback_stop", {{"port", 1.5}}, false,
         "invalid args `port` for command `auth_loopback_stop`: invalid type: floating point `1.5`, expected u16"},
        {"auth_loopback_stop", {{"port", 1}}, true, nullptr},
        {"auth_loopback_start", {{"state", "a.b"}}, false, "invalid state"},
    };
    for (const auto& c : cases) {
        Outcome outcome = call(dispatcher, c.name, c.args);
        EXPECT_EQ(outcome.ok, c.ok) << c.name << " " << c.args;
        EXPECT_EQ(outcome.value, c.answer) << c.name << " " << c.args;
    }
}

// view_saved's `item`: absent or null is no item, else a whole number from 0
// to 2^64 - 1, read from the JSON text as the page sends it.
TEST(Router, OptionalUnsigned64BitArgumentsAcceptWholeNumbersInRangeOrNothing) {
    const CommandRow* row = find_command("view_saved");
    ASSERT_NE(row, nullptr);
    // Found by key, not by position, so the command's arguments can be reordered without breaking
    // this test.
    auto spec = std::find_if(row->args.begin(), row->args.end(), [](const ArgSpec& arg) { return arg.key == "item"; });
    ASSERT_NE(spec, row->args.end());
    ASSERT_EQ(spec->type, ArgType::OptionalU64);
    struct Case {
        const char* text;  // nullptr: the key is absent
        json decoded;      // when accepted
        const char* refusal;
    };
    // One past the largest value no longer fits an integer, so the JSON reader makes it a floating
    // point number, and the refusal calls it one. A negative integer has the right type but a
    // wrong value. `2.0` is refused although it is whole, because the way the number is written
    // decides its type.
    const Case cases[] = {
        {nullptr, nullptr, nullptr},
        {"null", nullptr, nullptr},
        {"0", 0u, nullptr},
        {"7", 7u, nullptr},
        {"18446744073709551615", 18446744073709551615u, nullptr},
        {"18446744073709551616", nullptr, "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"-1", nullptr, "invalid value: integer `-1`, expected u64"},
        {"-9223372036854775808", nullptr, "invalid value: integer `-9223372036854775808`, expected u64"},
        {"1.5", nullptr, "invalid type: floating point `1.5`, expected u64"},
        {"2.0", nullptr, "invalid type: floating point `2`, expected u64"},
        {"\"3\"", nullptr, "invalid type: string \"3\", expected u64"},
        {"true", nullptr, "invalid type: boolean `true`, expected u64"},
        {"[1]", nullptr, "invalid type: sequence, expected u64"},
    };
    for (const auto& c : cases) {
        json value = c.text ? json::parse(c.text) : json();
        // An absent key is passed as a null pointer and a written null as a pointer to a null
        // value; both must decode to null.
        auto decoded = decode_arg(row->name, *spec, c.text ? &value : nullptr);
        if (c.refusal) {
            ASSERT_FALSE(decoded) << (c.text ? c.text : "absent");
            EXPECT_EQ(decoded.error(), c.refusal);
        } else {
            // The streamed message is evaluated only when the assertion fails, so `error()` is
            // never read from a result that holds a value.
            ASSERT_TRUE(decoded) << (c.text ? c.text : "absent") << ": " << decoded.error();
            EXPECT_EQ(*decoded, c.decoded) << (c.text ? c.text : "absent");
        }
    }
}

// A bytes payload has no keys to look up, so decoding stops at `text`, the first argument
// `diag_echo` needs, and the message names that key.
TEST(Router, BytesPayloadIsRefusedAtTheFirstKey) {
    auto state = std::make_shared<ManagedState>();
    IpcDispatcher dispatcher(state);
    Outcome outcome = call(dispatcher, "diag_echo", nullptr, Payload::Bytes);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value,
              "invalid args `text` for command `diag_echo`: command diag_echo expected a value for key text but the "
              "IPC call used a bytes payload");
}

TEST(Router, EveryRowIsUniqueAndItsArgumentKeysAreCamelCase) {
    std::set<std::string_view> names;
    for (const CommandRow& row : command_table()) {
        // `insert` reports false in `second` when the name is already in the set, which is how a
        // duplicate row shows up.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        for (const ArgSpec& arg : row.args) EXPECT_EQ(arg.key.find('_'), std::string_view::npos) << row.name;
    }
}

TEST(Dispatch, PluginCallsReachTheNamedPluginOnly) {
    auto state = std::make_shared<ManagedState>();
    IpcDispatcher dispatcher(state);
    dispatcher.add_plugin(std::make_unique<EchoPlugin>());
    Outcome back = call(dispatcher, "plugin:store|get", {{"a", 1}});
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.value, json({{"a", 1}}));
    EXPECT_EQ(call(dispatcher, "plugin:store|has", json::object()).value, "store has no command has");
    // Granted but not registered: the plug-in isn't there.
    EXPECT_EQ(call(dispatcher, "plugin:sql|load", json::object()).value, "Command plugin:sql|load not found");
    // Outside the window's grants: refused before any lookup.
    EXPECT_EQ(call(dispatcher, "plugin:store|write_file", json::object()).value,
              "Command plugin:store|write_file not allowed by ACL");
    // No plug-in has this name and no grant covers it. Getting the ACL text and not `not found`
    // shows that the grants are checked first.
    EXPECT_EQ(call(dispatcher, "plugin:missing|back", json::object()).value,
              "Command plugin:missing|back not allowed by ACL");
}

// The page's arguments are read with a depth limit before any command or
// plug-in sees them: a million nested arrays are refused with the router's
// invalid-args text, and the calls after them are answered as usual.
TEST(Dispatch, DeeplyNestedArgumentsAreRefusedWhereTheyAreRead) {
    auto state = std::make_shared<ManagedState>();
    IpcDispatcher dispatcher(state);
    dispatcher.add_plugin(std::make_unique<EchoPlugin>());
    const std::string million = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    // Together with the enclosing object this sits exactly on the limit, so a check that is off by
    // one would refuse it.
    const std::string allowed = std::string(127, '[') + std::string(127, ']');  // 128 levels with its object
    struct Case {
        const char* name;
        std::string args_json;
        std::string refusal;
    };
    // The refusal names the top-level key whose value nests too deep. In the third case the
    // arguments are themselves the nested array, with no key to name, so `args` stands in. The
    // last case fails on `extra`, which `diag_echo` doesn't even take: the whole text is read
    // before the command picks its arguments.
    const Case cases[] = {
        {"diag_emit", R"({"event":"e","payload":)" + million + "}",
         "invalid args `payload` for command `diag_emit`: nested deeper than 128 levels"},
        {"plugin:store|get", R"({"key":"k","value":)" + million + "}",
         "invalid args `value` for command `plugin:store|get`: nested deeper than 128 levels"},
        {"diag_echo_pooled", million, "invalid args `args` for command `diag_echo_pooled`: nested deeper than 128 levels"},
        {"diag_echo", R"({"text":"a","extra":[1,})", ""},  // not JSON: the reader's own words follow
    };
    for (const auto& c : cases) {
        Outcome refused = call_json(dispatcher, c.name, c.args_json);
        EXPECT_FALSE(refused.ok) << c.name;
        // Must hold before the `get<std::string>()` below, which throws on any other type.
        ASSERT_TRUE(refused.value.is_string()) << c.name;
        if (!c.refusal.empty())
            EXPECT_EQ(refused.value, c.refusal);
        else
            EXPECT_TRUE(refused.value.get<std::string>().starts_with("invalid args `extra` for command `diag_echo`: "))
                << refused.value;
    }

    // The same command and dispatcher that just refused a million levels must still answer an
    // ordinary call.
    Outcome echoed = call_json(dispatcher, "diag_echo_pooled", R"({"text":"still here"})");
    EXPECT_TRUE(echoed.ok);
    EXPECT_EQ(echoed.value, json({{"text", "still here"}}));
    Outcome stored = call_json(dispatcher, "plugin:store|get", R"({"value":)" + allowed + "}");
    EXPECT_TRUE(stored.ok);
    EXPECT_EQ(stored.value, json::parse(R"({"value":)" + allowed + "}"));
}
