/*
 * Turns the app's answers to actions into small JSON records for the chat. A success yields events
 * built from the body's data, and a failure yields one object made from the body's error. Neither
 * side keeps state, and both read through member, so a missing part counts as null.
 */
#include "tools/action_events.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// The check comes first because operator[] on a const json needs the key to exist; everything else
// answers null, so calls can be chained.
json member(const json& object, const char* name) {
    return object.is_object() && object.contains(name) ? object[name] : json();
}

}  // namespace

std::vector<json> action_events(const std::string& action, const json& body) {
    const json data = member(body, "data");
    std::vector<json> events;
    if (action == "view") {
        const json view = member(data, "view");
        if (!view.is_object()) return events;
        json event = {{"type", "view_shown"}, {"verb", member(data, "verb").is_string() ? data["verb"] : json("shown")}};
        for (const char* name : {"name", "title"})
            if (view.contains(name)) event[name] = view[name];
        if (view.contains("id")) event["viewId"] = view["id"];
        events.push_back(std::move(event));
    } else if (action == "publish" || action == "publication_request") {
        const json published = member(data, "published");
        if (!published.is_array()) return events;
        for (const auto& entry : published) {
            if (!entry.is_object()) continue;
            json event = {{"type", "published"}};
            // Only fields the entry has are copied: an absent jobId stays absent rather than
            // becoming null.
            for (const char* name : {"mode", "reason", "contentId", "requestId", "jobId", "destinationIds"})
                if (entry.contains(name)) event[name] = entry[name];
            events.push_back(std::move(event));
        }
    }
    return events;
}

json action_failure(const std::string& action, const std::string& reason, const json& details) {
    // One entry in request mode is enough, wherever it stands in the list; without a published
    // list the loop runs zero times and this stays false.
    bool requested = false;
    for (const auto& entry : member(details, "published"))
        requested = requested || member(entry, "mode") == "request";
    return {{"action", action}, {"reason", reason}, {"requested", requested}};
}

json action_failure(const std::string& action, const json& body) {
    const json error = member(body, "error");
    const json message = member(error, "message");
    return action_failure(action, message.is_string() ? message.get<std::string>() : std::string(), member(error, "details"));
}

}  // namespace pellora::agent
