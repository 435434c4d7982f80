/*
 * Checks how updater_source turns the settings and two environment variables into updater options,
 * and when those options count as set up. ScopedEnv fixes both variables for the length of a test,
 * so values from the surrounding shell can't change the result, and then restores them. The
 * environment belongs to the whole process, so these tests must not overlap.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup/plugins.hpp"
#include "platform/updates/updater_plugin.hpp"

using nlohmann::json;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied before the change, because setenv may invalidate the pointer from
    // getenv. No value means the variable is unset, which differs from empty.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1); else ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(UpdaterSource, TheUpdaterIsOffWithoutAnAddressOrAKey) {
    ScopedEnv endpoint("PELLORA_UPDATE_ENDPOINT", std::nullopt);
    ScopedEnv pubkey("PELLORA_UPDATE_PUBKEY", std::nullopt);
    struct Case {
        json settings;
        bool set_up;
    };
    // An address that isn't a string, such as 42, counts as none.
    const Case cases[] = {
        {json(), false},
        {json::object(), false},
        {{{"endpoints", {"https://updates.example/{{target}}.json"}}, {"pubkey", ""}}, false},
        {{{"endpoints", json::array()}, {"pubkey", "a2V5"}}, false},
        {{{"endpoints", {42}}, {"pubkey", "a2V5"}}, false},
        {{{"endpoints", {"https://updates.example/{{target}}.json"}}, {"pubkey", "a2V5"}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(pellora::app::updater_source(c.settings).set_up(), c.set_up) << c.settings;
}

#ifndef PELLORA_RELEASE_BUILD
TEST(UpdaterSource, DevelopmentBuildsTakeTheAddressAndKeyOfTheEnvironment) {
    ScopedEnv endpoint("PELLORA_UPDATE_ENDPOINT", "http://127.0.0.1:9/update.json");
    ScopedEnv pubkey("PELLORA_UPDATE_PUBKEY", "a2V5");
    auto options = pellora::app::updater_source(json::object());
    EXPECT_EQ(options.endpoints, std::vector<std::string>{"http://127.0.0.1:9/update.json"});
    EXPECT_EQ(options.pubkey, "a2V5");
}
#endif

}  // namespace
