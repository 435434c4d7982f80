// The agents' publication requests as the person's review list reads them.
#include "publication_requests.hpp"

#include <algorithm>
#include <charconv>

namespace pellora::devbackend {

using nlohmann::json;

// The awaiting count is taken before the state filter and the limit, so it covers all of the
// user's requests even when the page shows fewer. Items come in the order of the map's keys.
std::pair<json, std::size_t> requests_page(const std::map<std::string, json>& requests, const std::string& user_id,
                                           const std::string& state, std::size_t limit) {
    json items = json::array();
    std::size_t awaiting = 0;
    for (const auto& [key, record] : requests) {
        if (record.value("userId", "") != user_id) continue;
        const std::string own = record.value("state", "");
        if (own == "awaiting_review") ++awaiting;
        if ((state == "all" || own == state) && items.size() < limit) items.push_back(record);
    }
    return {items, awaiting};
}

std::size_t request_limit(const httplib::Request& request) {
    if (!request.has_param("limit")) return 25;
    const std::string text = request.get_param_value("limit");
    std::size_t limit = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), limit);
    // The whole text must be a number: "12x", "-3" and a value too large for size_t give 25, while
    // "0" becomes 1 and "500" becomes 100.
    if (failure != std::errc{} || end != text.data() + text.size()) return 25;
    return std::clamp<std::size_t>(limit, 1, 100);
}

}  // namespace pellora::devbackend
