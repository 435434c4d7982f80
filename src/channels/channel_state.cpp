#include "channels/channel_state.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace pellora::channels {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_reg_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool valid_reg_name(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.find("..") != std::string_view::npos) return false;
    return std::all_of(host.begin(), host.end(), is_reg_name_char);
}

bool valid_ipv6_literal(std::string_view inside) {
    if (inside.empty()) return false;
    return std::all_of(inside.begin(), inside.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }) &&
           inside.find(':') != std::string_view::npos;
}

}  // namespace

std::shared_ptr<std::mutex> ChannelState::key_lock(const std::string& channel_key) {
    std::lock_guard guard(m_key_locks_lock);
    auto& slot = m_key_locks[channel_key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

std::optional<std::string> api_origin(std::string_view address) {
    auto colon = address.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string scheme = lower(address.substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = address.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    std::string_view host, port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
        if (!valid_ipv6_literal(host.substr(1, host.size() - 2))) return std::nullopt;
    } else {
        auto port_colon = authority.find(':');
        host = authority.substr(0, port_colon);
        if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
        if (!valid_reg_name(host)) return std::nullopt;
    }

    // "host:" with an empty port means the default port, as browsers read it.
    std::string origin = scheme + "://" + lower(host);
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
        bool is_default = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
        if (!is_default) origin += ":" + std::to_string(value);
    }
    return origin;
}

std::string backend_origin_of(std::string_view address) {
    std::string reduced = api_origin(address).value_or(std::string(address));
    if (auto again = api_origin(reduced)) return *again;
    while (!reduced.empty() && reduced.back() == '/') reduced.pop_back();
    return reduced;
}

}  // namespace pellora::channels
