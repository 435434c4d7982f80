// The counts the platforms report for published posts: the backend only
// learns them when a desktop that holds the account's tokens asks it to
// refresh, so every item says how fresh it is. Tests set counts, freshness
// and issues per target, and when refreshing starts to be rate limited.
#include <mutex>
#include <string>

#include "publishing_world.hpp"
#include "social_world.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// Decides who can have counts at all: stats_item reports other providers as "not_supported", the
// list leaves their posts out, and a refresh skips them.
bool stat_platform(const std::string& provider) { return provider == "youtube" || provider == "tiktok" || provider == "facebook"; }

// Names the metrics of each platform with null values, where null means not known yet and 0 would
// be a real count. The keys differ by platform: facebook has reactions where the others have
// likes, and youtube has no shares. A provider without counts gets an empty object. The refresh
// route uses the same keys with zeros.
json empty_counts(const std::string& provider) {
    if (provider == "youtube") return {{"views", nullptr}, {"likes", nullptr}, {"comments", nullptr}};
    if (provider == "tiktok") return {{"views", nullptr}, {"likes", nullptr}, {"comments", nullptr}, {"shares", nullptr}};
    if (provider == "facebook") return {{"views", nullptr}, {"reactions", nullptr}, {"comments", nullptr}, {"shares", nullptr}};
    return json::object();
}

// The stats item of one target of a publication, with what a test or a
// refresh stored over the defaults.
json stats_item(const PublishingWorld& publishing, const json& record, const json& target) {
    const std::string provider = target.value("provider", "");
    const bool published = target.value("state", "") == "published";
    // The first condition that holds wins, so an erased tiktok account without a post says
    // "account_erased", not "no_post". The publishId is read as json rather than as text, so a
    // null in it means "no_post" instead of throwing a type error.
    std::string freshness = !stat_platform(provider) ? "not_supported"
                            : target.value("identityErased", false) ? "account_erased"
                            : !target.value("publishId", json()).is_string() ? "no_post"
                                                                             : "never";
    // These are the defaults before anything stored is laid over them. The settling time counts as
    // publishing time only for a published target; in another state publishedAt stays null.
    json item = {{"targetId", target.value("id", "")}, {"jobId", record.value("id", "")},
                 {"projectId", record.value("projectId", "")}, {"title", record.value("title", "")},
                 {"provider", provider}, {"destinationId", target.value("destinationId", "")},
                 {"destinationName", target.value("destinationName", "")}, {"connectionId", target.value("connectionId", "")},
                 {"publishedAt", published ? target.value("settledAt", json()) : json(nullptr)},
                 {"counts", empty_counts(provider)}, {"updatedAt", nullptr}, {"freshness", freshness}, {"issue", nullptr}};
    // Each stored key replaces the default as a whole, so stored counts are not merged metric by
    // metric, and a stored freshness such as "stale" beats the one worked out above.
    if (auto stored = publishing.stats.find(item["targetId"].get<std::string>()); stored != publishing.stats.end())
        for (const auto& [key, value] : stored->second.items()) item[key] = value;
    return item;
}

// An issue whose "at" is missing or null counts as lasting and keeps the item out of the due list.
// An issue with a value in "at" does not, so the item can still come up for refreshing.
bool lasting_issue(const json& item) { return item["issue"].is_object() && item["issue"].value("at", json()).is_null(); }

}  // namespace

// The handlers share one PublishingWorld through the shared_ptr each of them captures. Each takes
// publishing->lock before it touches the records, the stored stats or the refresh counter, and
// holds it until its answer is written.
void add_stats_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                      std::shared_ptr<PublishingWorld> publishing) {
    // ?due=true: items a refresh should update (never fetched or out of date,
    // without a lasting issue); else the published posts, filtered by
    // ?projectId and ?destinationId. Pages with an offset cursor.
    backend.route("GET", "/publication-stats", social_route(accounts, world, [publishing](const httplib::Request& request,
                                                                                        httplib::Response& response,
                                                                                        const Captures&, const std::string& user) {
        // The limit and the cursor are read before the lock is taken. When either comes back empty
        // the handler ends without writing anything more to the response.
        auto limit = social_limit(request, response, 25);
        if (!limit) return;
        auto cursor = offset_cursor(request, response);
        if (!cursor) return;
        const std::size_t start = *cursor;
        // Only the exact text "true" asks for due items; another value lists the published posts
        // as if the parameter were missing.
        const bool due = request.get_param_value("due") == "true";
        std::lock_guard guard(publishing->lock);
        // Each item is kept with its publication's "_order", since the item itself does not carry
        // the value it is sorted by.
        std::vector<std::pair<std::int64_t, json>> rows;
        for (const auto& [id, record] : publishing->records) {
            if (record.value("userId", "") != user) continue;
            if (request.has_param("projectId") && record.value("projectId", "") != request.get_param_value("projectId")) continue;
            for (const auto& target : record["targets"]) {
                // This holds for due items too, so a target that is not published or has no counts
                // never reaches the freshness test below.
                if (target.value("state", "") != "published" || !stat_platform(target.value("provider", ""))) continue;
                if (request.has_param("destinationId") && target.value("destinationId", "") != request.get_param_value("destinationId"))
                    continue;
                json item = stats_item(*publishing, record, target);
                const std::string freshness = item["freshness"];
                // A "stale" item with no issue is due, the same item with the issue {"at": null}
                // is not, and a "current" item is left out whatever its issue.
                if (due && ((freshness != "never" && freshness != "stale") || lasting_issue(item))) continue;
                rows.emplace_back(record.value("_order", std::int64_t{0}), std::move(item));
            }
        }
        // Highest "_order" first. Targets of one publication share that number, and the stable
        // sort keeps them in the order the record lists them, which offset paging needs to cut the
        // list at the same places each time.
        std::ranges::stable_sort(rows, [](const auto& a, const auto& b) { return a.first > b.first; });
        // A start equal to the number of rows is allowed and gives an empty page; only a start
        // beyond the end is refused.
        if (start > rows.size()) return answer_error(response, 400, "invalid_cursor", "This page is no longer available.");
        json items = json::array();
        for (std::size_t i = start; i < rows.size() && i < start + *limit; ++i) items.push_back(rows[i].second);
        // With 60 rows and a limit of 25 the pages start at 0, 25 and 50. The first two answer
        // "25" and "50" as the next cursor, and the last answers null because 75 is not below 60.
        json next = start + *limit < rows.size() ? json(std::to_string(start + *limit)) : json(nullptr);
        answer_json(response, 200, {{"items", items}, {"nextCursor", next}});
    }));

    backend.route("GET", "/publications/([^/]+)/stats", social_route(accounts, world, [publishing](const httplib::Request&,
                                                                                                 httplib::Response& response,
                                                                                                 const Captures& captures,
                                                                                                 const std::string& user) {
        std::lock_guard guard(publishing->lock);
        // The lock is taken before the lookup because the record is read through a pointer until
        // the items are built. The response goes along to the helper, and a null record ends the
        // request here.
        json* record = own_publication(*publishing, captures[0], user, response);
        if (!record) return;
        json items = json::array();
        // Nothing is filtered here, unlike in the list above: targets that are unpublished or not
        // supported appear too, and their freshness tells why they have no counts.
        for (const auto& target : (*record)["targets"]) items.push_back(stats_item(*publishing, *record, target));
        answer_json(response, 200, {{"items", items}});
    }));

    // {targetIds (at most 10)}: the platforms are asked with the tokens that
    // came along; an account not authorized by them is skipped.
    backend.route("POST", "/publication-stats/refresh", social_route(accounts, world, [world, publishing](
                                                                       const httplib::Request& request, httplib::Response& response,
                                                                       const Captures&, const std::string& user) {
        json body = parse_social_body(request);
        const json ids = body.value("targetIds", json::array());
        // This check and the one on the credentials come before the rate limit, so a request
        // refused by either does not use up one of the refreshes a test allowed.
        if (!ids.is_array() || ids.empty() || ids.size() > 10)
            return answer_error(response, 400, "validation_failed", "Send 1 to 10 target ids.");
        const json credentials = body.value("credentials", json::object());
        if (refuse_connection_tokens(*world, credentials, response)) return;
        std::lock_guard guard(publishing->lock);
        // The value is compared before it is lowered: with 2 set, two requests pass (2, then 1)
        // and the third sees 0 and gets 429, as do those after it. An empty optional means no
        // limit. A request counts once, however many ids it has.
        if (publishing->refreshes_before_limit && (*publishing->refreshes_before_limit)-- <= 0) {
            response.set_header("Retry-After", std::to_string(publishing->retry_after_seconds));
            return answer_json(response, 429, {{"error", "rate_limited"}, {"message", "Too many refreshes."},
                                               {"retryAfter", publishing->retry_after_seconds}});
        }
        json results = json::array();
        for (const auto& id : ids) {
            // An id that isn't a text is looked up as "", so it gets a result of its own instead
            // of failing the whole request.
            const std::string target_id = id.is_string() ? id.get<std::string>() : "";
            // Only this person's publications are searched, so somebody else's target is
            // "not_found", just like an unknown one. The pointer leads into publishing->records
            // and stays good because the lock is held throughout.
            const json* found_target = nullptr;
            for (const auto& [publication_id, record] : publishing->records)
                if (record.value("userId", "") == user)
                    for (const auto& target : record["targets"])
                        if (target.value("id", "") == target_id) found_target = &target;
            json outcome = {{"targetId", target_id}, {"outcome", "updated"}, {"reason", nullptr}, {"retryAt", nullptr}};
            if (!found_target) {
                outcome["outcome"] = "skipped";
                outcome["reason"] = "not_found";
            } else if (!stat_platform(found_target->value("provider", ""))) {
                outcome["outcome"] = "skipped";
                outcome["reason"] = "not_supported";
            } else {
                // The refusal is written to a throwaway response, so one account without
                // authorization becomes a skipped item and the other targets are still refreshed.
                // That is also why the targets are passed one at a time.
                httplib::Response ignored;
                if (refuse_unauthorized(*world, credentials, json::array({*found_target}), ignored)) {
                    outcome["outcome"] = "skipped";
                    outcome["reason"] = "authorize_on_this_computer";
                } else {
                    // A target no control has touched yet has nothing stored: null, not an object.
                    json& stored = publishing->stats[target_id];
                    if (!stored.is_object()) stored = json::object();
                    // nextCounts is read but not removed, so later refreshes give the same counts
                    // until a test changes them. Without it each metric of the platform becomes 0,
                    // replacing counts stored earlier.
                    json counts = stored.value("nextCounts", json());
                    if (!counts.is_object()) {
                        counts = empty_counts(found_target->value("provider", ""));
                        for (auto& [metric, value] : counts.items()) value = 0;
                    }
                    stored["counts"] = counts;
                    // "current" takes the item out of the due list, and clearing the issue below
                    // drops what an earlier failure left behind.
                    stored["freshness"] = "current";
                    stored["updatedAt"] = social_now_text();
                    stored["issue"] = nullptr;
                }
            }
            // There is one result per id sent, in the same order, and an id sent twice gets two.
            results.push_back(outcome);
        }
        answer_json(response, 200, {{"items", results}});
    }));

    // Control: {targetId, counts?, freshness?, updatedAt?, issue?, nextCounts?}
    // sets that target's item (nextCounts: what its next refresh reads), or
    // {refreshesBeforeLimit, retryAfter?}: that many refreshes pass, then 429s.
    backend.route("POST", "/__control/publishing/stats", [publishing](const httplib::Request& request,
                                                                   httplib::Response& response, const Captures&) {
        json body = parse_social_body(request);
        std::lock_guard guard(publishing->lock);
        if (body.contains("refreshesBeforeLimit")) {
            // A value that isn't a whole number, such as null, lifts the limit again, and 0 makes
            // the very next refresh answer 429. The waiting time goes back to 60 seconds whenever
            // a limit is set without retryAfter.
            publishing->refreshes_before_limit =
                body["refreshesBeforeLimit"].is_number_integer() ? std::optional<int>(body["refreshesBeforeLimit"].get<int>()) : std::nullopt;
            publishing->retry_after_seconds = body.value("retryAfter", 60);
        }
        // Indexing a non-const object adds a null for a missing key, so a body that only sets the
        // limit passes by here. The id isn't looked up among the records, so stats can be set
        // before the target exists.
        if (body["targetId"].is_string()) {
            json& stored = publishing->stats[body["targetId"].get<std::string>()];
            // Only the fields sent are changed, and they are stored unchecked. A null sent on
            // purpose is stored as well and then replaces the default in stats_item.
            for (const char* field : {"counts", "freshness", "updatedAt", "issue", "nextCounts"})
                if (body.contains(field)) stored[field] = body[field];
        }
        answer_json(response, 200, json::object());
    });
}

}  // namespace pellora::devbackend
