#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace pellora::devbackend {

// One person's publication requests in the given state ("all" for every
// one), at most `limit` of them, and how many of theirs await review.
std::pair<nlohmann::json, std::size_t> requests_page(const std::map<std::string, nlohmann::json>& requests,
                                                     const std::string& user_id, const std::string& state,
                                                     std::size_t limit);

// The ?limit of a list request: 1 to 100, 25 when absent or not a number.
std::size_t request_limit(const httplib::Request& request);

}  // namespace pellora::devbackend
