#include "platform/desktop/bridge_script.hpp"

#include <gtest/gtest.h>

namespace pellora::platform::desktop {
namespace {

// Only a run started for WebDriver may tell the page it is automated: the
// page then exposes hooks that a normal start must not have.
TEST(BridgeScript, TellsThePageOfAutomationOnlyInAnAutomatedRun) {
    const std::string key = "0123abcd";
    for (auto trace : {TraceFirstScript::No, TraceFirstScript::Yes}) {
        std::string normal = bridge_script(key, trace, AutomationRun::No);
        EXPECT_EQ(normal.find("automation"), std::string::npos);
        EXPECT_NE(normal.find("const key = \"0123abcd\";"), std::string::npos);

        std::string automated = bridge_script(key, trace, AutomationRun::Yes);
        EXPECT_NE(automated.find("__deliverBuffer: deliverBuffer, automation: true });"),
                  std::string::npos);
        EXPECT_EQ(automated.size(), normal.size() + std::string_view(", automation: true").size());
    }
}

// The batch travels as one single-quoted string: the JSON text's own quotes
// and backslashes must come through as they are.
TEST(BridgeScript, DeliveryCarriesTheBatchAsOneStringLiteral) {
    EXPECT_EQ(delivery_script("0123abcd", R"([["e",{"text":"it's \"x\" \\"}]])"),
              R"(window.__PELLORA_IPC__&&window.__PELLORA_IPC__.__deliver("0123abcd",)"
              R"('[["e",{"text":"it\'s \\"x\\" \\\\"}]]');)");
}

}  // namespace
}  // namespace pellora::platform::desktop
