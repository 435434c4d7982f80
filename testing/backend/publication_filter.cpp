/*
 * Sorts a project's publications into list views by looking only at the states of their targets.
 * filter_publications walks the list once and asks any_target_in whether at least one target is in
 * the states a view covers; only the upcoming view is then ordered by due time. A publication
 * without targets matches no state, so it counts as finished.
 */
#include "publication_filter.hpp"

#include <algorithm>
#include <initializer_list>

namespace pellora::devbackend {

using nlohmann::json;

namespace {

bool any_target_in(const json& publication, std::initializer_list<const char*> states) {
    const json targets = publication.is_object() ? publication.value("targets", json::array()) : json::array();
    if (!targets.is_array()) return false;
    return std::any_of(targets.begin(), targets.end(), [&](const json& target) {
        const std::string state = target.is_object() ? target.value("state", "") : "";
        return std::any_of(states.begin(), states.end(), [&](const char* wanted) { return state == wanted; });
    });
}

std::string due_of(const json& publication) {
    return publication.is_object() && publication["dueAt"].is_string() ? publication["dueAt"].get<std::string>() : "";
}

}  // namespace

// "failed" counts here but not among the active states below, so a publication whose single target
// failed is listed under both "attention" and "finished".
bool needs_attention(const json& publication) {
    return any_target_in(publication, {"failed", "action_required", "unknown"});
}

json filter_publications(const json& all, const std::string& filter) {
    if (filter != "attention" && filter != "upcoming" && filter != "active" && filter != "finished") return all;
    json out = json::array();
    for (const auto& publication : all) {
        const bool active = any_target_in(publication, {"scheduled_on_platform", "scheduled", "queued", "dispatching", "sending",
                                                        "processing", "action_required", "unknown"});
        // The last branch is reached only for "upcoming", because any other unknown filter has
        // already returned the whole list unchanged.
        const bool wanted = filter == "attention" ? needs_attention(publication)
                            : filter == "active"  ? active
                            : filter == "finished" ? !active
                                                  : any_target_in(publication, {"queued", "scheduled", "scheduled_on_platform"});
        if (wanted) out.push_back(publication);
    }
    // Times are ISO texts of one form, so their text order is their time order.
    if (filter == "upcoming")
        std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) { return due_of(a) < due_of(b); });
    return out;
}

}  // namespace pellora::devbackend
