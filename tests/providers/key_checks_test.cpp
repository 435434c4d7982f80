#include <string>

#include <gtest/gtest.h>

#include "providers/key_checks.hpp"

using namespace pellora::providers;

namespace {

const std::string bad_key = "That doesn’t look like an API key: it has spaces or line breaks in it.";
const std::string bad_base = "The base URL must start with https:// (or http:// for a server on this computer).";

}  // namespace

TEST(CleanApiKey, TrimsTheEndsAndRefusesWhiteSpaceControlsAndLength) {
    struct Case {
        std::string pasted;
        std::string cleaned;  // empty: refused with `message`
        std::string message;
    } cases[] = {
        {"  sk-abc123 \n", "sk-abc123", ""},
        {"\u00A0sk-abc\u3000", "sk-abc", ""},  // Unicode white space at the ends
        {"   ", "", "Paste the API key."},
        {"", "", "Paste the API key."},
        {"sk-abc 123", "", bad_key},
        {"sk-abc\t123", "", bad_key},
        {"sk-abc\n123", "", bad_key},
        {"sk-abc\u2028123", "", bad_key},
        {"sk-abc\x01" "123", "", bad_key},
        {"sk-abc\u0085123", "", bad_key},
        {std::string(4096, 'k'), std::string(4096, 'k'), ""},
        {std::string(4097, 'k'), "", bad_key},
    };
    for (const auto& c : cases) {
        auto cleaned = clean_api_key(c.pasted);
        if (c.cleaned.empty()) {
            ASSERT_FALSE(cleaned) << c.pasted;
            EXPECT_EQ(cleaned.error().code, "usage");
            EXPECT_EQ(cleaned.error().message, c.message) << c.pasted;
        } else {
            ASSERT_TRUE(cleaned) << c.pasted;
            EXPECT_EQ(*cleaned, c.cleaned);
        }
    }
}

TEST(CustomBaseUrl, AcceptsHttpsAndThisComputerOnly) {
    struct Case {
        std::string given;
        std::string checked;  // empty: refused
    } cases[] = {
        {"http://localhost:11434/", "http://localhost:11434"},
        {"http://LocalHost:8080/v1//", "http://LocalHost:8080/v1"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://127.0.0.1:1234/v1", "http://127.0.0.1:1234/v1"},
        {"http://127.4.5.6", "http://127.4.5.6"},
        {"  https://api.example.com/v1  ", "https://api.example.com/v1"},
        {"https://x", "https://x"},
        {"http://192.168.1.5:8080", ""},
        {"http://localhost.example.com", ""},
        {"http://127.0.0.1.example.com/v1", ""},
        {"http://[::2]:8080", ""},
        {"http://localhost:port", ""},
        {"https://", ""},
        {"https:///", ""},
        {"ftp://localhost", ""},
        {"https://api.example.com/a b", ""},
        {"https://api.example.com/\u00A0", "https://api.example.com"},  // trailing white space is trimmed first
        {"https://api.example.com/a\u2003b", ""},
        // The key would go in clear to the host after the "@".
        {"http://localhost:80@example.com", ""},
        {"http://localhost@example.com/v1", ""},
        {"http://user:pw@127.0.0.1:8080", ""},
    };
    for (const auto& c : cases) {
        auto checked = check_custom_base_url(c.given);
        if (c.checked.empty()) {
            ASSERT_FALSE(checked) << c.given;
            EXPECT_EQ(checked.error().message, bad_base);
        } else {
            ASSERT_TRUE(checked) << c.given;
            EXPECT_EQ(*checked, c.checked);
        }
    }
    std::string long_base = "https://example.com/" + std::string(2048 - 20, 'a');
    ASSERT_EQ(long_base.size(), 2048u);
    EXPECT_TRUE(check_custom_base_url(long_base));
    EXPECT_FALSE(check_custom_base_url(long_base + "a"));
}
