/*
 * Pins down how an address is reduced to scheme, host and optional port, and which addresses have
 * no origin at all. api_origin answers with nothing for the latter, while backend_origin_of still
 * returns a usable string for them.
 */
#include <gtest/gtest.h>

#include "channels/channel_state.hpp"

using pellora::channels::api_origin;
using pellora::channels::backend_origin_of;

TEST(ApiOrigin, ReducesHttpAddressesToTheirOrigin) {
    struct Case {
        const char* address;
        std::optional<std::string> origin;
    };
    // Surrounding white space is trimmed, including the no-break space (C2 A0) and the ideographic
    // space (E3 80 80), and scheme and host become lower case. A port is judged by its digits:
    // 99999 passes, while 123456, "12ab" and an empty port don't. User names, underscores and
    // malformed brackets are refused.
    const Case cases[] = {
        {"https://api.pellora.app", "https://api.pellora.app"},
        {"https://API.Pellora.app/v1/things?x=1#f", "https://api.pellora.app"},
        {"  https://api.pellora.app/\n", "https://api.pellora.app"},
        {"\xC2\xA0https://api.pellora.app\xE3\x80\x80", "https://api.pellora.app"},
        {"HTTP://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"https://host?q", "https://host"},
        {"https://host#frag", "https://host"},
        // An explicit port stays as written, even the scheme's default one.
        {"https://host:443/x", "https://host:443"},
        {"http://host:80", "http://host:80"},
        {"http://host:99999", "http://host:99999"},
        {"http://[::1]:3000/api", "http://[::1]:3000"},
        {"http://[FE80::1]", "http://[fe80::1]"},
        {"ftp://host", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"https://", std::nullopt},
        {"https://:8080", std::nullopt},
        {"https://host:", std::nullopt},
        {"https://host:123456", std::nullopt},
        {"https://host:12ab", std::nullopt},
        {"https://user:pw@host.example:9000/p", std::nullopt},
        {"https://user@host", std::nullopt},
        {"https://ho st", std::nullopt},
        {"https://[]", std::nullopt},
        {"https://[zz]", std::nullopt},
        {"https://[::1]x", std::nullopt},
        {"https://host_name", std::nullopt},
        {"api.pellora.app", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(api_origin(c.address), c.origin) << c.address;
}

TEST(ApiOrigin, BackendOriginFallsBackToTheAddressWithoutTrailingSlashes) {
    EXPECT_EQ(backend_origin_of("https://api.pellora.app/v1/"), "https://api.pellora.app");
    // This text has no origin, so it comes back as it is, minus both slashes at its end.
    EXPECT_EQ(backend_origin_of("not an address//"), "not an address");
}
