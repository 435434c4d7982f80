/*
 * Reduces backend addresses to a canonical origin and hands out the mutex that belongs to a
 * channel key. api_origin trims the address, checks the scheme, cuts out the authority and has it
 * validated before lower-casing it, so two spellings of one origin give the same text.
 * backend_origin_of builds on it and always returns some string, even for an address without an
 * origin.
 */
#include "channels/channel_state.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace pellora::channels {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Unicode white space as UTF-8, longest forms first where they share a lead byte.
constexpr std::array<std::string_view, 25> white_space = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string_view trim_white_space(std::string_view text) {
    bool trimmed = true;
    // A pass tries each form once, in list order, so mixed runs need more passes: with a space
    // then a tab in front, the first pass takes the space and the second the tab.
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (auto space : white_space) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

bool valid_port(std::string_view port) {
    return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// User information needs no check of its own: "@" is in neither the host's characters nor the
// port's digits. An IPv6 address must stand in brackets, since outside them the first colon starts
// the port.
bool valid_authority(std::string_view authority) {
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view inside = authority.substr(1, close - 1);
        if (inside.empty() ||
            !std::all_of(inside.begin(), inside.end(), [](char c) { return is_hex_digit(c) || c == '.' || c == ':'; }))
            return false;
        std::string_view after = authority.substr(close + 1);
        return after.empty() || (after.front() == ':' && valid_port(after.substr(1)));
    }
    auto colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (host.empty() ||
        !std::all_of(host.begin(), host.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.'; }))
        return false;
    return colon == std::string_view::npos || valid_port(authority.substr(colon + 1));
}

}  // namespace

std::shared_ptr<std::mutex> ChannelKeyLocks::key_lock(const std::string& channel_key) {
    std::lock_guard guard(m_map_lock);
    // A new key gets an empty pointer, filled under the same map lock, so threads asking at once
    // receive one mutex. It is returned unlocked; the caller locks it after the map lock is
    // released.
    auto& slot = m_locks[channel_key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

std::optional<std::string> api_origin(std::string_view address) {
    address = trim_white_space(address);
    auto separator = address.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    std::string scheme = lower(address.substr(0, separator));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = address.substr(separator + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (!valid_authority(authority)) return std::nullopt;
    return scheme + "://" + lower(authority);
}

// An address kept by the fallback still has no origin, so channel_key fails for it with
// channels_invalid_request.
std::string backend_origin_of(std::string_view address) {
    if (auto origin = api_origin(address)) return *origin;
    std::string reduced(address);
    while (!reduced.empty() && reduced.back() == '/') reduced.pop_back();
    return reduced;
}

}  // namespace pellora::channels
