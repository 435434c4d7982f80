#pragma once

// The publications the backend keeps (one post to one platform, one target
// per account) and the platforms' side of them: what a target's next check
// finds, its counts, and a publish whose answer a test wants lost. Shared by
// the publishing and statistics routes under one lock; the social world's
// lock, when both are needed, is always taken first.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "routes.hpp"

namespace pellora::devbackend {

struct SocialWorld;

struct PublishingWorld {
    std::mutex lock;
    std::map<std::string, nlohmann::json> records;         // publications by id, with the owner's `userId`
    std::map<std::string, std::string> by_mutation;         // mutation id → publication id
    std::map<std::string, nlohmann::json> check_outcomes;   // target id → what its next check_status finds
    std::map<std::string, nlohmann::json> preflight_extras; // destination id → {blockers, creator, facts}
    std::map<std::string, nlohmann::json> stats;            // target id → the stats item's own fields
    std::set<std::string> lose_publish_of;                  // providers whose next publish answer is dropped
    std::size_t calendar_limit = 200;
    std::optional<int> refreshes_before_limit;              // stats refreshes answered before a 429
    int retry_after_seconds = 60;                       // a month holding more answers `truncated`
    std::uint64_t made = 0;

    void reset();
    std::string next_id(const char* prefix);
};

// The publication as the person's screens read it: its group state worked
// out from its targets, without the owner.
nlohmann::json publication_view(const nlohmann::json& record);
// attention, in_progress, scheduled, cancelled, published, partly_published, not_published.
std::string publication_summary(const nlohmann::json& targets);
// Whether the target's state is one of the active ones (still waiting or unresolved).
bool target_active(const std::string& state);
// Milliseconds since the epoch of an ISO time text ("…Z"), or nothing.
std::optional<std::int64_t> iso_ms(const nlohmann::json& text);
std::string ms_iso(std::int64_t ms);
// The instants at which a wall time ("YYYY-MM-DDTHH:MM") occurs in a zone,
// ascending: none in a spring-forward gap, two in a fall-back hour. Nothing
// when the text or the zone is not one.
std::optional<std::vector<std::int64_t>> wall_time_instants(const std::string& wall_time, const std::string& zone);

// The checks a publish and a reschedule share; each answers the refusal
// itself and returns true when it refused.
// The consent must be accepted and given against the platform's current wording.
bool refuse_consent(const std::string& provider, const nlohmann::json& body, httplib::Response& response);
// A scheduled time ({mode "scheduled", wallTime, timeZone, occurrence?}) must
// exist, be told apart when it happens twice and fall in the platform's
// window; `instant` is set to it, or stays empty for "now".
bool refuse_schedule(const std::string& provider, const nlohmann::json& body, std::optional<std::int64_t>& instant,
                     httplib::Response& response);
// Each target's account must be authorized on the calling computer: a
// Facebook Page's own token, any other account's connection's current token
// comes with the call (a broker's sign-in needs none), and no connection
// token it carries is revoked or expiring.
bool refuse_unauthorized(SocialWorld& world, const nlohmann::json& credentials, const nlohmann::json& targets,
                         httplib::Response& response);
std::int64_t publishing_now_ms();
// The texts of a JSON array, others left out.
nlohmann::json text_list(const nlohmann::json& value);
// The ?cursor of a page: the offset it stands for (0 without one), or
// nothing after answering 400 invalid_cursor.
std::optional<std::size_t> offset_cursor(const httplib::Request& request, httplib::Response& response);
// The user's own publication by id, or null after answering 404.
nlohmann::json* own_publication(PublishingWorld& publishing, const std::string& id, const std::string& user,
                                httplib::Response& response);
std::string consent_version_of(const std::string& provider);
// Whether the platform can hold a post until a time: {available, windowMs {min, max}} or {available false, reason}.
nlohmann::json scheduling_of(const std::string& provider);

// GET /projects/{id}/publications, …/calendar, GET /publications/{id}, the
// target actions, reschedule, cancel and their controls.
void add_publication_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                            std::shared_ptr<PublishingWorld> publishing, ProjectLookup projects);
struct Library;
// /publication-requests…: agents' requests, one, decline, and their control
// (routes_agent_requests.cpp).
void add_agent_request_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                              std::shared_ptr<Library> library);
// /publication-stats… and /publications/{id}/stats, with their control.
void add_stats_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                      std::shared_ptr<PublishingWorld> publishing);

}  // namespace pellora::devbackend
