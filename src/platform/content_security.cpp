/*
 * Builds the policy header text for the interface's pages. content_security_policy passes each
 * given backend address through http_origin_of, which cuts it down to scheme, host and port or
 * returns an empty string, and appends what is left to the connect-src sources. The other
 * directives are fixed text.
 */
#include "platform/content_security.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace pellora::platform {

std::string http_origin_of(std::string_view url) {
    std::string_view scheme;
    for (std::string_view candidate : {"http://", "https://"})
        if (url.starts_with(candidate)) scheme = candidate;
    if (scheme.empty()) return {};
    std::string_view rest = url.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Anything that could end a policy directive or smuggle a source in must
    // not reach the header; user info has no place in an origin either.
    bool plain = !authority.empty() && std::ranges::all_of(authority, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
    if (!plain) return {};
    return fmt::format("{}{}", scheme, authority);
}

std::string content_security_policy(const std::vector<std::string>& backend_origins) {
    std::string connect = "'self' app:";
    for (const auto& given : backend_origins) {
        std::string origin = http_origin_of(given);
        // A refused address comes back empty and adds nothing, so the list never shrinks below
        // 'self' and app:.
        if (!origin.empty() && connect.find(" " + origin) == std::string::npos) connect += " " + origin;
    }
    return fmt::format(
        "default-src 'self'; "
        "script-src 'self' 'wasm-unsafe-eval'; "
        "style-src 'self' 'unsafe-inline'; "
        "font-src 'self' data:; "
        "img-src 'self' blob: data: http://127.0.0.1:*; "
        "media-src 'self' blob: data:; "
        "frame-src http://127.0.0.1:*; "
        "connect-src {}; "
        "worker-src 'self' blob:; "
        "object-src 'none'; "
        "base-uri 'none'; "
        "form-action 'none'",
        connect);
}

}  // namespace pellora::platform
