/*
 * Reads JSON arrays of texts one item at a time. The caller holds the iterator and the failure
 * flag, so json_string_list just loops until no item comes back.
 */
#include "core/json_helpers.hpp"

namespace pellora::core {

std::optional<std::string> next_json_string_item(nlohmann::json::const_iterator& it,
                                                 nlohmann::json::const_iterator end, bool& failed) {
    if (failed || it == end) return std::nullopt;
    if (!it->is_string()) {
        failed = true;
        it = end;
        return std::nullopt;
    }
    std::string item = it->get<std::string>();
    ++it;
    return item;
}

std::optional<std::vector<std::string>> json_string_list(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> items;
    bool failed = false;
    auto it = value.cbegin();
    while (auto item = next_json_string_item(it, value.cend(), failed)) items.push_back(std::move(*item));
    // The loop ends alike for [] and ["a", 1]; only the flag tells an empty list from a refused
    // one.
    if (failed) return std::nullopt;
    return items;
}

}  // namespace pellora::core
