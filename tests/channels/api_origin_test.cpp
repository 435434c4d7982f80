#include <gtest/gtest.h>

#include "channels/channel_state.hpp"

using pellora::channels::api_origin;
using pellora::channels::backend_origin_of;

TEST(ApiOrigin, ReducesHttpAddressesToTheirOrigin) {
    struct Case {
        const char* address;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"https://api.pellora.app", "https://api.pellora.app"},
        {"https://API.Pellora.app/v1/things?x=1#f", "https://api.pellora.app"},
        {"HTTP://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"https://host:443/x", "https://host"},
        {"http://host:80", "http://host"},
        {"http://host:443", "http://host:443"},
        {"https://user:pw@host.example:9000/p", "https://host.example:9000"},
        {"http://[::1]:3000/api", "http://[::1]:3000"},
        {"ftp://host", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"https://", std::nullopt},
        {"https://host:99999", std::nullopt},
        {"https://host:12ab", std::nullopt},
        {"https://ho st", std::nullopt},
        {"https://[zz]", std::nullopt},
        {"api.pellora.app", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(api_origin(c.address), c.origin) << c.address;
}

TEST(ApiOrigin, BackendOriginFallsBackToTheAddressWithoutTrailingSlashes) {
    EXPECT_EQ(backend_origin_of("https://api.pellora.app/v1/"), "https://api.pellora.app");
    EXPECT_EQ(backend_origin_of("not an address//"), "not an address");
}
