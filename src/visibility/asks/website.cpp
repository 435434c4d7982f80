/*
 * Turns a typed website into an address with a scheme and a bare host, with libcurl's URL parser
 * finding the host.
 */
#include "visibility/asks/website.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "platform/http/curl_library.hpp"
#include "visibility/visibility_config.hpp"

namespace pellora::visibility {
namespace {

std::string ascii_lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Any white-space character, ASCII or Unicode.
bool has_white_space(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0 || u_isUWhiteSpace(c)) return c >= 0;
    }
    return false;
}

// The parser handle is released on every return by the unique_ptr, while the host text belongs to
// libcurl and is copied before curl.free gives it back.
std::optional<std::string> url_host(const std::string& url) {
    auto library = platform::curl_library();
    if (!library) return std::nullopt;
    const platform::CurlLibrary& curl = **library;
    std::unique_ptr<CURLU, decltype(curl.url_cleanup)> handle(curl.url(), curl.url_cleanup);
    if (!handle || curl.url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl.url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    std::string out(host);
    curl.free(host);
    return out;
}

}  // namespace

std::optional<Website> normalise_website(std::string_view text) {
    std::string trimmed = trim_white(text);
    if (trimmed.empty() || has_white_space(trimmed)) return std::nullopt;
    std::string url = trimmed.find("://") == std::string::npos ? "https://" + trimmed : trimmed;
    std::string lower = ascii_lower(url);
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) return std::nullopt;
    auto host = url_host(url);
    if (!host) return std::nullopt;
    std::string bare = ascii_lower(*host);
    if (bare.ends_with('.')) bare.pop_back();
    if (bare.starts_with("www.")) bare.erase(0, 4);
    if (bare.empty()) return std::nullopt;
    return Website{url, bare};
}

}  // namespace pellora::visibility
