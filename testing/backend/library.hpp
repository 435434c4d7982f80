#pragma once

// The media and content of every project, shared by the media, asset and
// content routes under one lock: content copies refer to media, and a
// medium in use can't be deleted.
#include <cstdint>
#include <functional>
#include <string_view>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "backend.hpp"
#include "routes_auth.hpp"

namespace pellora::devbackend {

struct Medium {
    std::string owner;
    nlohmann::json record;                // the MediaRecord as answered
    std::optional<nlohmann::json> asset;  // {name, archived, version, sessionId?} while in the library
    std::string bytes;                    // the uploaded copy
    std::uint64_t order = 0;
};

struct ContentItem {
    std::string owner;
    nlohmann::json record;                  // the content record, with its current revision
    std::vector<nlohmann::json> revisions;  // oldest first
    std::map<std::string, std::pair<nlohmann::json, nlohmann::json>> mutations;  // mutationId → (input, answer)
    nlohmann::json impact = nlohmann::json::object();  // {blockers, historyJobs, publicationRequests} set by control
    std::uint64_t order = 0;
};

struct Library {
    std::mutex lock;
    std::map<std::string, Medium> media;          // by id
    std::map<std::string, ContentItem> content;   // by id
    std::uint64_t created = 0;
    // The next answer of each (method, path) that is stored and then lost:
    // the change is made, the caller gets a 500.
    std::set<std::pair<std::string, std::string>> lost_answers;

    void reset() {
        std::lock_guard guard(lock);
        media.clear();
        content.clear();
        lost_answers.clear();
        created = 0;
    }
};

// Helpers shared by the route files of the library.
std::string library_now();
std::string library_lower(std::string text);
std::string library_trimmed(std::string_view text);
// Length as people count it: Unicode code points of UTF-8 text.
std::size_t library_code_points(std::string_view text);
// Runs the handler with the caller's user id, or answers 401.
RouteHandler with_user(const Accounts& accounts,
                       std::function<void(const httplib::Request&, httplib::Response&, const Captures&, const std::string&)> handler);
std::optional<nlohmann::json> library_body(const httplib::Request& request, httplib::Response& response);
std::optional<std::int64_t> library_version(const nlohmann::json& body);
// The page size of a list: 25 unless `limit` says 1 to 100; nothing after answering 400.
std::optional<std::size_t> library_limit(const httplib::Request& request, httplib::Response& response);
// Answers the change's result, unless a test asked to lose this answer:
// the change stands and the caller gets a 500.
void answer_change(Library& library, const httplib::Request& request, httplib::Response& response, int status,
                   const nlohmann::json& body);
// The saved references to a medium: one row per copy position of every
// revision of every content item.
nlohmann::json media_usage(const Library& library, const std::string& media_id);

}  // namespace pellora::devbackend
