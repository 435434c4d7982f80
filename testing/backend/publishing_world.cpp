/*
 * Holds the in-memory publications and makes the checks a post must pass before it goes out or
 * gets a time. A record leaves through publication_view, which drops the backend's own fields and
 * adds one group state summed up from the targets. A schedule request goes through
 * refuse_schedule, which finds the platform's window, turns the wall time into UTC instants and
 * compares the chosen one with the current time. The refuse_ functions write the error answer
 * themselves and return true, so the caller must stop there. Apart from reset, nothing here takes
 * the publishing world's lock.
 */
#include "publishing_world.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <vector>

#include "core/random.hpp"
#include "social_world.hpp"

namespace pellora::devbackend {

using nlohmann::json;

// Every field goes back to the default it has in the struct, so the 200 and 60 here must match
// those there. A new field needs a line here too, or one test's setup carries over into the next.
void PublishingWorld::reset() {
    std::lock_guard guard(lock);
    records.clear();
    by_mutation.clear();
    check_outcomes.clear();
    preflight_extras.clear();
    stats.clear();
    lose_publish_of.clear();
    calendar_limit = 200;
    refreshes_before_limit.reset();
    retry_after_seconds = 60;
    made = 0;
}

// Changes the counter without locking, so the caller must hold the world's lock. The count
// restarts after a reset; the random tail is what tells a new first id from the earlier one.
std::string PublishingWorld::next_id(const char* prefix) {
    return std::string(prefix) + std::to_string(++made) + "-" + core::random_hex(3);
}

// States outside the set, such as "published", "failed" and "cancelled", are settled.
// publication_summary and filter_publications keep lists of their own, so a new state has to be
// considered there as well.
bool target_active(const std::string& state) {
    static const std::set<std::string> active = {"scheduled_on_platform", "queued",          "dispatching", "sending",
                                                 "processing",            "action_required", "unknown"};
    return active.contains(state);
}

std::string publication_summary(const json& targets) {
    std::size_t published = 0, cancelled = 0, total = 0;
    bool attention = false, moving = false, scheduled = false;
    for (const auto& target : targets) {
        const std::string state = target.value("state", "");
        ++total;
        if (state == "action_required" || state == "unknown") attention = true;
        else if (state == "queued" || state == "dispatching" || state == "sending" || state == "processing") moving = true;
        else if (state == "scheduled_on_platform") scheduled = true;
        else if (state == "published") ++published;
        else if (state == "cancelled") ++cancelled;
    }
    // The order is the precedence: one target that needs the person outweighs the others, then
    // work under way, then a post held by the platform. One published and one "sending" target
    // give "in_progress".
    if (attention) return "attention";
    if (moving) return "in_progress";
    if (scheduled) return "scheduled";
    if (total > 0 && cancelled == total) return "cancelled";
    if (total > 0 && published == total) return "published";
    // Reached when the targets are settled but not all alike. One published and one failed give
    // "partly_published"; one failed and one cancelled, or no targets at all, give
    // "not_published".
    return published > 0 ? "partly_published" : "not_published";
}

json publication_view(const json& record) {
    json view = json::object();
    // Fields of the backend's own ("userId", and those starting with "_") stay here.
    for (const auto& [key, value] : record.items())
        if (key != "userId" && !key.starts_with("_")) view[key] = value;
    // A publication seeded by a test keeps the group state it was given.
    if (!view.contains("summary")) view["summary"] = publication_summary(record.value("targets", json::array()));
    return view;
}

std::optional<std::int64_t> iso_ms(const json& text) {
    if (!text.is_string()) return std::nullopt;
    int year, month, day, hour, minute, second, millis = 0;
    const std::string value = text.get<std::string>();
    // Six filled fields are enough because the milliseconds are optional: "2026-01-02T03:04:05Z"
    // stops at the missing dot and leaves millis at 0.
    if (std::sscanf(value.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &year, &month, &day, &hour, &minute, &second, &millis) < 6)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would follow TZ, which wall_time_instants
    // changes for a while.
    return static_cast<std::int64_t>(timegm(&tm)) * 1000 + millis;
}

// The inverse of iso_ms for times from 1970 on: 90061001 becomes "1970-01-02T01:01:01.001Z". The
// fixed widths make text order equal time order.
std::string ms_iso(std::int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

namespace {

// The C library reads zones only through TZ, which is process-wide: one
// conversion at a time, and TZ put back afterwards.
std::mutex zone_lock;

// Seconds east of UTC at that instant, in whatever zone TZ names at the moment, so it is
// meaningful only while zone_lock is held and TZ is set.
std::optional<long> offset_seconds(std::time_t instant) {
    std::tm local{};
    if (!localtime_r(&instant, &local)) return std::nullopt;
    return local.tm_gmtoff;
}

}  // namespace

// Reads the wall time as if it were UTC, then subtracts the zone's possible offsets and keeps the
// results that really show that wall time. An empty list means the time is skipped that day;
// nullopt means the input itself is unusable.
std::optional<std::vector<std::int64_t>> wall_time_instants(const std::string& wall_time, const std::string& zone) {
    static const std::regex shape(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}))");
    static const std::regex zone_shape(R"([A-Za-z][A-Za-z0-9_+\-]*(/[A-Za-z0-9_+\-]+)*)");
    std::smatch parts;
    if (!std::regex_match(wall_time, parts, shape) || !std::regex_match(zone, zone_shape)) return std::nullopt;
    // The C library quietly falls back to UTC for a zone it doesn't know, so the zone file has to
    // exist. The pattern above allows no dots, which keeps the path inside the zoneinfo directory.
    if (zone != "UTC" && !std::filesystem::is_regular_file(std::filesystem::path("/usr/share/zoneinfo") / zone))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = std::stoi(parts[1]) - 1900;
    tm.tm_mon = std::stoi(parts[2]) - 1;
    tm.tm_mday = std::stoi(parts[3]);
    tm.tm_hour = std::stoi(parts[4]);
    tm.tm_min = std::stoi(parts[5]);
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59) return std::nullopt;
    const std::time_t wall = timegm(&tm);

    std::lock_guard guard(zone_lock);
    const char* earlier = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::optional<std::string> kept = earlier ? std::optional<std::string>(earlier) : std::nullopt;
    setenv("TZ", zone.c_str(), 1);
    tzset();
    std::vector<std::int64_t> found;
    // Offsets lie within 14 hours of UTC, so these probes see the offset on both sides of a clock
    // change near the wall time.
    for (std::time_t probe : {wall - 14 * 3600, wall, wall + 14 * 3600}) {
        auto offset = offset_seconds(probe);
        if (!offset) continue;
        const std::time_t candidate = wall - *offset;
        // A candidate counts only if its own offset is the one it was made with. In Europe/Berlin,
        // 2026-10-25T02:30 gives 00:30Z (+2 h) and 01:30Z (+1 h), both valid; 2026-03-29T02:30
        // gives 01:30Z and 00:30Z, whose offsets are the other way round, so none remains. Probes
        // with equal offsets give the same candidate, hence the search for duplicates.
        if (offset_seconds(candidate) == offset &&
            std::find(found.begin(), found.end(), std::int64_t(candidate) * 1000) == found.end())
            found.push_back(std::int64_t(candidate) * 1000);
    }
    // An unset TZ must be unset again, as an empty one is a different setting. tzset then makes
    // the C library drop the borrowed zone before the lock is released.
    if (kept) setenv("TZ", kept->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace pellora::devbackend

namespace pellora::devbackend {

namespace {

constexpr std::int64_t minute_ms = 60'000, day_ms = 86'400'000;

// The wording each platform's consent must name. Changing a version here makes refuse_consent turn
// down consents given against the previous one.
const std::map<std::string, std::string>& consent_versions() {
    static const std::map<std::string, std::string> versions = {
        {"facebook", "facebook-page-post-2026-11-27"},
        {"tiktok", "tiktok-direct-post-2026-10-14"},
        {"threads", "threads-post-2026-10-16"},
        {"youtube", "youtube-upload-2026-11-27"},
    };
    return versions;
}

// The least and greatest distance from now, in milliseconds. 60 days are 5,184,000,000 ms, which
// is why the fields are 64 bits wide.
struct Window {
    std::int64_t min, max;
};

// Only YouTube and Facebook hold a post until its time, within these bounds.
std::optional<Window> schedule_window(const std::string& provider) {
    if (provider == "youtube") return Window{15 * minute_ms, 60 * day_ms};
    if (provider == "facebook") return Window{10 * minute_ms, 30 * day_ms};
    return std::nullopt;
}

}  // namespace

std::string consent_version_of(const std::string& provider) {
    auto found = consent_versions().find(provider);
    return found == consent_versions().end() ? "" : found->second;
}

// Built from the same window refuse_schedule enforces, so the advertised bounds and the check
// agree. YouTube's minimum reads 900000 (15 minutes).
json scheduling_of(const std::string& provider) {
    if (auto window = schedule_window(provider))
        return {{"available", true}, {"windowMs", {{"min", window->min}, {"max", window->max}}}};
    return {{"available", false}, {"reason", provider + "_scheduling_unavailable"}};
}

json text_list(const json& value) {
    json out = json::array();
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string()) out.push_back(item);
    return out;
}

// Unlike request_limit, a malformed value is refused and not replaced by a default: "12x" and "-1"
// get the 400. The offset isn't compared with the list's length here.
std::optional<std::size_t> offset_cursor(const httplib::Request& request, httplib::Response& response) {
    if (!request.has_param("cursor")) return 0;
    const std::string text = request.get_param_value("cursor");
    std::size_t offset = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), offset);
    if (failure == std::errc{} && end == text.data() + text.size()) return offset;
    answer_error(response, 400, "invalid_cursor", "This page is no longer available.");
    return std::nullopt;
}

// Someone else's publication gets the same 404 as a missing one, so the answer doesn't reveal that
// the id exists. The pointer leads into the records map; keep the lock while using it, since a
// reset destroys the entry.
json* own_publication(PublishingWorld& publishing, const std::string& id, const std::string& user, httplib::Response& response) {
    auto found = publishing.records.find(id);
    if (found != publishing.records.end() && found->second.value("userId", "") == user) return &found->second;
    answer_error(response, 404, "not_found", "This post is no longer available.");
    return nullptr;
}

std::int64_t publishing_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Both the acceptance and the exact wording version must match. The refusal carries the current
// version so the caller can ask for consent again against it.
bool refuse_consent(const std::string& provider, const json& body, httplib::Response& response) {
    const json consent = body.value("consent", json::object());
    if (consent.is_object() && consent.value("accepted", false) == true && consent.value("textVersion", "") == consent_version_of(provider))
        return false;
    answer_conflict(response, "consent_outdated", "The consent wording changed. Give consent again.",
                    {{"textVersion", consent_version_of(provider)}});
    return true;
}

// Goes from the platform's ability to hold posts, through the time's validity, to the window. Use
// `instant` only after a false return: a time refused as too soon or too far has already been
// stored in it.
bool refuse_schedule(const std::string& provider, const json& body, std::optional<std::int64_t>& instant,
                     httplib::Response& response) {
    instant.reset();
    if (body.value("mode", "now") != "scheduled") return false;
    auto window = schedule_window(provider);
    if (!window) {
        answer_json(response, 422, {{"error", "scheduling_unavailable"}, {"message", "This platform can’t hold a post until a time."}});
        return true;
    }
    auto instants = wall_time_instants(body.value("wallTime", ""), body.value("timeZone", ""));
    if (!instants) {
        answer_json(response, 422, {{"error", "time_invalid"}, {"message", "Send wallTime as YYYY-MM-DDTHH:MM and a known timeZone."}});
        return true;
    }
    if (instants->empty()) {
        answer_json(response, 422, {{"error", "time_gap"}, {"message", "That time doesn’t exist on that day."}});
        return true;
    }
    // The instants are ascending, so "first" is the earlier one. Without a valid choice the answer
    // lists both, letting the caller show them and send the request again with an occurrence.
    if (instants->size() == 2) {
        const std::string occurrence = body.value("occurrence", "");
        if (occurrence != "first" && occurrence != "second") {
            answer_conflict(response, "time_ambiguous", "That time happens twice that day.",
                            {{"instants", {ms_iso((*instants)[0]), ms_iso((*instants)[1])}}});
            return true;
        }
        instant = occurrence == "first" ? (*instants)[0] : (*instants)[1];
    } else {
        instant = instants->front();
    }
    // Both bounds are inclusive and measured from one reading of the clock. For YouTube a time 14
    // minutes ahead is too soon, and one exactly 60 days ahead passes.
    const std::int64_t now = publishing_now_ms();
    if (*instant < now + window->min) {
        answer_json(response, 422, {{"error", "time_too_soon"},
                                    {"message", "Choose a time at least " + std::to_string(window->min / minute_ms) +
                                                    " minutes from now, or publish now."}});
        return true;
    }
    if (*instant > now + window->max) {
        answer_json(response, 422, {{"error", "time_too_far"},
                                    {"message", "Choose a time within the next " + std::to_string(window->max / day_ms) + " days."}});
        return true;
    }
    return false;
}

// Collects what is missing over all targets before answering, so the caller can authorize
// everything in one go. It reads the social world's maps without locking, so the caller must hold
// that world's lock.
bool refuse_unauthorized(SocialWorld& world, const json& credentials, const json& targets, httplib::Response& response) {
    if (refuse_connection_tokens(world, credentials, response)) return true;
    // Credentials that aren't an object count as none sent; value() would throw on them.
    const json sent = credentials.is_object() ? credentials : json::object();
    const json connections = sent.value("connections", json::object()), destinations = sent.value("destinations", json::object());
    json missing_connections = json::array(), missing_destinations = json::array();
    for (const auto& target : targets) {
        const std::string destination_id = target.value("destinationId", "");
        auto destination = world.destinations.find(destination_id);
        if (destination == world.destinations.end()) continue;
        auto connection = world.connections.find(destination->second.connection_id);
        // The shape is checked step by step because the credentials come from the caller, and
        // value() throws on anything but an object.
        const bool by_destination = destinations.is_object() && destinations.contains(destination_id) &&
                                    destinations[destination_id].is_object() &&
                                    destinations[destination_id].value("token", "") == destination->second.token;
        const std::string& connection_id = destination->second.connection_id;
        const bool by_connection = connection != world.connections.end() && connections.is_object() &&
                                   connections.contains(connection_id) && connections[connection_id].is_object() &&
                                   connections[connection_id].value("accessToken", "") == connection->second.access_token;
        // As the desktop's needs rule hands tokens out: a broker's sign-in
        // needs none (the partner holds them), a Facebook Page posts with its
        // own token, every other account with its sign-in's and nothing else.
        const bool broker = connection != world.connections.end() && connection->second.broker;
        const bool authorized = broker || (destination->second.provider == "facebook" ? by_destination : by_connection);
        if (authorized) continue;
        // The id goes into the list for the kind of token that is needed. Two targets behind one
        // connection put its id in twice.
        if (destination->second.provider == "facebook") missing_destinations.push_back(destination_id);
        else missing_connections.push_back(connection_id);
    }
    if (missing_connections.empty() && missing_destinations.empty()) return false;
    answer_conflict(response, "channel_authorization_required", "Authorize this channel on this computer.",
                    {{"connectionIds", missing_connections}, {"destinationIds", missing_destinations}});
    return true;
}

}  // namespace pellora::devbackend
