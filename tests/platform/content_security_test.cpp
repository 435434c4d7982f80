/*
 * Checks the policy text built from a list of service addresses: what each directive allows, and
 * that an address reaches connect-src only as a bare http or https origin. Directives are cut out
 * of the text and compared whole, so an extra source fails as surely as a lacking one.
 */
#include <gtest/gtest.h>

#include "platform/content_security.hpp"

using namespace pellora::platform;

namespace {

// The space after the name keeps script-src from matching a longer name such as script-src-elem.
// The semicolon is left out, and an absent directive gives an empty string.
std::string directive(const std::string& policy, const std::string& name) {
    auto start = policy.find(name + " ");
    if (start == std::string::npos) return {};
    auto end = policy.find(';', start);
    return policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

TEST(ContentSecurity, AllowsWhatTheInterfaceLoadsAndNothingInline) {
    auto policy = content_security_policy({"https://api.example.com/v1", "http://127.0.0.1:4100"});
    EXPECT_EQ(directive(policy, "script-src"), "script-src 'self' 'wasm-unsafe-eval'");
    EXPECT_EQ(directive(policy, "connect-src"), "connect-src 'self' app: https://api.example.com http://127.0.0.1:4100");
    EXPECT_EQ(directive(policy, "frame-src"), "frame-src http://127.0.0.1:*");
    EXPECT_EQ(directive(policy, "img-src"), "img-src 'self' blob: data: http://127.0.0.1:*");
    EXPECT_EQ(directive(policy, "media-src"), "media-src 'self' blob: data:");
    EXPECT_EQ(directive(policy, "style-src"), "style-src 'self' 'unsafe-inline'");
    EXPECT_EQ(directive(policy, "object-src"), "object-src 'none'");
}

TEST(ContentSecurity, OnlyPlainHttpOriginsReachThePolicy) {
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://api.example.com/v1?x=1", "https://api.example.com"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"https://evil.example; script-src *", ""},
        {"https://user@host.example/", ""},
        {"javascript:alert(1)", ""},
        {"https://", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(http_origin_of(c.url), c.origin) << c.url;
    // Four addresses leave one source: the first two give no origin, and the last two share
    // theirs, which is listed once.
    auto policy = content_security_policy({"https://evil.example; script-src *", "ftp://x", "https://a.example",
                                           "https://a.example/other"});
    EXPECT_EQ(directive(policy, "connect-src"), "connect-src 'self' app: https://a.example");
}
