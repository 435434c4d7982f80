// A project's publications as the person follows them: the list and the
// month, one publication, and what may still be done with it — ask the
// platform what became of a target, send again, resume, mark as published,
// move the time of a held post, cancel what hasn't gone out. The platform's
// answers are the test's to set (/__control/publishing/targets/{id}).
#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <string>

#include "publication_filter.hpp"
#include "publishing_world.hpp"
#include "social_world.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// Serves a project's publications as a list, a calendar and single posts, and changes their
// targets through actions, rescheduling and cancelling. Records live in the shared PublishingWorld
// under its lock; the changes a person makes go through publication_route, which takes that lock
// and finds the record. Handlers refuse first, mostly with the latest view, and write once nothing
// can refuse any more. Control routes seed records and script what the next status check finds.
// The _order read here and the _seeded flag are kept in the stored records themselves.
std::int64_t order_of(const json& record) { return record.value("_order", std::int64_t{0}); }

// The person's publications of a project, newest first.
std::vector<json> project_publications(const PublishingWorld& publishing, const std::string& project_id, const std::string& user) {
    std::vector<json> rows;
    // Seeded records show for whoever asks, whatever userId they carry. The rows are copies, so
    // changing them doesn't touch the world.
    for (const auto& [id, record] : publishing.records)
        if (record.value("projectId", "") == project_id && (record.value("userId", "") == user || record.value("_seeded", false)))
            rows.push_back(record);
    std::ranges::sort(rows, [](const json& a, const json& b) { return order_of(a) > order_of(b); });
    return rows;
}

bool project_refused(const ProjectLookup& projects, const std::string& project_id, const std::string& user,
                     httplib::Response& response) {
    // An unknown project, or an empty lookup, isn't refused, so publications can be listed for a
    // project id that was never created. A known project of another owner answers 404.
    auto project = projects ? projects(project_id) : std::nullopt;
    if (!project || project->value("owner", "") == user) return false;
    answer_error(response, 404, "not_found", "No such project.");
    return true;
}

std::optional<std::int64_t> number_param(const httplib::Request& request, const char* name) {
    if (!request.has_param(name)) return std::nullopt;
    const std::string text = request.get_param_value(name);
    std::int64_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "12x" stops at the x, and empty or overflowing text sets
    // the error code. To the caller a malformed parameter looks the same as an absent one.
    if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The pointer leads into the record's targets array and stays valid while nothing is added to or
// removed from that array.
json* target_of(json& record, const std::string& target_id) {
    for (auto& target : record["targets"])
        if (target.value("id", "") == target_id) return &target;
    return nullptr;
}

bool is_due(const json& target, std::int64_t now) {
    // A target without a readable due time doesn't count as due, so a held one can still be
    // cancelled or moved.
    auto due = iso_ms(target.value("dueAt", json()));
    return due && *due <= now;
}

// A publishId of null counts as no post.
bool has_post(const json& target) { return target.contains("publishId") && target["publishId"].is_string(); }

// What may still be cancelled: nothing created on the platform yet, a held
// post before its time, a Threads post still processing, or a target of an
// account whose data was erased.
bool can_cancel(const json& target, std::int64_t now) {
    // A queued target that has a publishId fails the first rule and no later one names queued, so
    // it can't be cancelled. A threads target in processing can be until its reason is
    // finalize_started. An unknown one needs identityErased.
    const std::string state = target.value("state", "");
    if ((state == "queued" || state == "dispatching" || state == "action_required") && !has_post(target)) return true;
    if (state == "scheduled_on_platform" && !is_due(target, now)) return true;
    if (state == "processing" && target.value("provider", "") == "threads" && target.value("reason", json()) != "finalize_started")
        return true;
    return target.value("identityErased", false) && (state == "action_required" || state == "unknown");
}

bool moves_with_time(const json& target, std::int64_t now) {
    // Narrower than can_cancel: a target that is dispatching, processing or unknown can't take a
    // new time.
    const std::string state = target.value("state", "");
    return ((state == "queued" || state == "action_required") && !has_post(target)) ||
           (state == "scheduled_on_platform" && !is_due(target, now));
}

void settle(json& target) {
    // Must run after the new state is set, since target_active judges the state it finds. While
    // that state is active, settledAt isn't touched.
    if (!target_active(target.value("state", ""))) target["settledAt"] = social_now_text();
}

void bump(json& record, json& target) {
    // Both counters rise because actions on a target compare the target's version and rescheduling
    // compares the record's. A missing version counts as 1 and becomes 2.
    target["version"] = target.value("version", 1) + 1;
    record["version"] = record.value("version", 1) + 1;
}

void add_attempt(json& target, const char* result) {
    json& attempts = target["attempts"];
    if (!attempts.is_array()) attempts = json::array();
    // The number is the length before the push plus one, so attempts count from 1. The publishId
    // is copied as it is now, so a new id must be set before this call.
    attempts.push_back({{"n", attempts.size() + 1}, {"startedAt", social_now_text()}, {"result", result},
                        {"providerCode", nullptr}, {"publishId", target.value("publishId", json())}});
}

// The platform's answer to a status check: what a test set, else a
// processing post or a held one past its time comes out published.
void check_with_platform(PublishingWorld& publishing, json& target) {
    // A scripted answer serves one check: its fields are copied onto the target and the entry is
    // erased, so the check after it follows the default below. The copy comes first because erase
    // invalidates the iterator.
    if (auto scripted = publishing.check_outcomes.find(target.value("id", "")); scripted != publishing.check_outcomes.end()) {
        for (const auto& [key, value] : scripted->second.items()) target[key] = value;
        publishing.check_outcomes.erase(scripted);
        return;
    }
    const std::string state = target.value("state", "");
    // Other states pass through unchanged, for example failed, or a held post whose time hasn't
    // come.
    if (state == "processing" || (state == "scheduled_on_platform" && is_due(target, publishing_now_ms())) ||
        state == "unknown") {
        target["state"] = "published";
        target["reason"] = nullptr;
        // The publishId doubles as the public post id. The check_status action makes sure that
        // there is one before it calls this.
        target["publicPostIds"] = json::array({target["publishId"]});
        if (target["attempts"].is_array() && !target["attempts"].empty()) target["attempts"].back()["result"] = "complete";
    }
}

json conflict_details(const json& record) { return {{"latest", publication_view(record)}}; }

// A send again or a resume: the platform takes the post under a new id and
// processes it, checked again in 30 seconds.
void hand_to_platform(PublishingWorld& publishing, json& target) {
    // Set before add_attempt, which copies it into the new attempt. A target of youtube gets an id
    // that starts with "youtube-".
    target["publishId"] = target.value("provider", "") + "-" + publishing.next_id("post-");
    target["state"] = "processing";
    target["reason"] = nullptr;
    // The underlying clock counts milliseconds, so 30'000 is the half minute.
    target["nextAt"] = ms_iso(publishing_now_ms() + 30'000);
    add_attempt(target, "processing");
}

using PublicationHandler = std::function<void(json& body, json& record, const Captures& captures, httplib::Response& response)>;

// A change to one of the caller's publications: the body read, the world
// locked, and someone else's or a missing publication answered 404.
RouteHandler publication_route(const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                               std::shared_ptr<PublishingWorld> publishing, PublicationHandler handler) {
    return social_route(accounts, std::move(world), [publishing, handler = std::move(handler)](
                                                        const httplib::Request& request, httplib::Response& response,
                                                        const Captures& captures, const std::string& user) {
        json body = parse_social_body(request);
        // The guard lives until the handler returns, so a handler can check and write in one step
        // but must not take this lock again, nor keep the record reference after the call.
        std::lock_guard guard(publishing->lock);
        json* owned = own_publication(*publishing, captures[0], user, response);
        if (owned) handler(body, *owned, captures, response);
    });
}

}  // namespace

void add_publication_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                            std::shared_ptr<PublishingWorld> publishing, ProjectLookup projects) {
    // Pages of 25 (or ?limit) with an opaque cursor; `attention` counts the
    // project's publications that need the person whatever the filter.
    backend.route("GET", "/projects/([^/]+)/publications", social_route(accounts, world, [publishing, projects](
                                                                          const httplib::Request& request, httplib::Response& response,
                                                                          const Captures& captures, const std::string& user) {
        auto limit = social_limit(request, response, 25);
        // A missing limit means that the helper has answered already, so the route just ends. The
        // project is looked up before the publishing lock is taken, so the two locks aren't nested
        // here.
        if (!limit || project_refused(projects, captures[0], user, response)) return;
        auto cursor = offset_cursor(request, response);
        if (!cursor) return;
        const std::size_t start = *cursor;
        std::lock_guard guard(publishing->lock);
        json all = json::array();
        std::size_t attention = 0;
        for (const auto& record : project_publications(*publishing, captures[0], user)) {
            json view = publication_view(record);
            // Counted before filtering and paging, so neither changes the number.
            if (needs_attention(view)) ++attention;
            all.push_back(std::move(view));
        }
        all = filter_publications(all, request.has_param("filter") ? request.get_param_value("filter") : "all");
        json items = json::array();
        for (std::size_t i = start; i < all.size() && i < start + *limit; ++i) items.push_back(all[i]);
        // The cursor is an offset into the filtered list: 60 matches at 25 a page give "25", then
        // "50", then null. A start past the end gives an empty page.
        json next = start + *limit < all.size() ? json(std::to_string(start + *limit)) : json(nullptr);
        answer_json(response, 200, {{"items", items}, {"nextCursor", next}, {"attention", attention}});
    }));

    // The publications due in [from, to) (a post sent now by its creation
    // time), soonest first; past the limit the month is `truncated`.
    backend.route("GET", "/projects/([^/]+)/publications/calendar", social_route(accounts, world, [publishing, projects](
                                                                                   const httplib::Request& request,
                                                                                   httplib::Response& response,
                                                                                   const Captures& captures, const std::string& user) {
        auto from = number_param(request, "from"), to = number_param(request, "to");
        // Absent and malformed bounds share this 400 with an empty range, such as from equal to
        // to.
        if (!from || !to || *from >= *to)
            return answer_error(response, 400, "validation_failed", "Send from and to as milliseconds, from before to.");
        if (project_refused(projects, captures[0], user, response)) return;
        std::lock_guard guard(publishing->lock);
        std::vector<std::pair<std::int64_t, json>> rows;
        for (const auto& record : project_publications(*publishing, captures[0], user)) {
            auto when = iso_ms(record.value("dueAt", json()));
            // The creation time stands in when there is no readable due time; a publication with
            // neither is left out.
            if (!when) when = iso_ms(record.value("createdAt", json()));
            if (when && *when >= *from && *when < *to) rows.emplace_back(*when, publication_view(record));
        }
        // The rows arrive newest first, and the stable sort keeps that order among publications of
        // the same millisecond.
        std::ranges::stable_sort(rows, [](const auto& a, const auto& b) { return a.first < b.first; });
        json items = json::array();
        for (std::size_t i = 0; i < rows.size() && i < publishing->calendar_limit; ++i) items.push_back(rows[i].second);
        // With a limit of 3, three rows are complete, while four give three items and truncated
        // true.
        answer_json(response, 200, {{"items", items}, {"truncated", rows.size() > publishing->calendar_limit}});
    }));

    backend.route("GET", "/publications/([^/]+)", social_route(accounts, world, [publishing](const httplib::Request&,
                                                                                           httplib::Response& response,
                                                                                           const Captures& captures,
                                                                                           const std::string& user) {
        std::lock_guard guard(publishing->lock);
        auto found = publishing->records.find(captures[0]);
        // The same visibility as in the list: the person's own records and the seeded ones.
        if (found == publishing->records.end() || (found->second.value("userId", "") != user && !found->second.value("_seeded", false)))
            return answer_error(response, 404, "not_found", "This post is no longer available.");
        answer_json(response, 200, publication_view(found->second));
    }));

    // {action, version, acknowledgeDuplicateRisk?}: the target's version must
    // be the one the person saw; every action but mark_published needs the
    // account authorized on this computer.
    backend.route("POST", "/publications/([^/]+)/targets/([^/]+)/actions",
                  publication_route(accounts, world, publishing,
                                    [world, publishing](json& body, json& record, const Captures& captures, httplib::Response& response) {
        json* target = target_of(record, captures[1]);
        if (!target) return answer_error(response, 404, "not_found", "This account is not part of this post.");
        const std::string action = body.value("action", "");
        if (action != "check_status" && action != "send_again" && action != "resume" && action != "mark_published")
            return answer_error(response, 400, "validation_failed", "Unknown action.");
        // This is the target's version and not the record's, so a change to another account of the
        // same post doesn't make this one stale.
        if (body.value("version", json()) != (*target)["version"])
            return answer_conflict(response, "publication_conflict", "This post changed. Look at its latest state.", conflict_details(record));
        if (action != "mark_published" &&
            refuse_unauthorized(*world, body.value("credentials", json::object()), json::array({*target}), response))
            return;
        const std::string state = target->value("state", "");
        // Unclear means that a post may already exist on the platform: the state is unknown, or
        // the person must act although a publishId was given. The actions below use it to tell a
        // possible duplicate from a post that was never sent.
        const bool unclear = state == "unknown" || (state == "action_required" && has_post(*target));
        if (action == "check_status") {
            if (!has_post(*target))
                return answer_conflict(response, "publication_conflict", "Nothing was created on the platform to check.", conflict_details(record));
            check_with_platform(*publishing, *target);
        } else if (action == "mark_published") {
            // Lets through unknown and action_required, the latter with or without a post. A
            // failed or queued target is refused.
            if (!unclear && state != "action_required")
                return answer_conflict(response, "publication_conflict", "Only an unclear outcome can be marked.", conflict_details(record));
            (*target)["state"] = "published";
            (*target)["resolvedBy"] = "user";
        } else if (action == "send_again") {
            // A failed target can go again without a confirmation. An action_required one without
            // a post is refused here and has resume instead.
            if (state != "failed" && !unclear)
                return answer_conflict(response, "publication_in_progress", "This account’s post is still on its way.", conflict_details(record));
            // Asked just for unclear outcomes, where the first post may be out already and a
            // second would repeat it.
            if (unclear && body.value("acknowledgeDuplicateRisk", false) != true)
                return answer_conflict(response, "duplicate_risk_unacknowledged", "Confirm that sending again may post twice.",
                                       conflict_details(record));
            hand_to_platform(*publishing, *target);
        } else {  // resume
            // With a publishId the same state counts as unclear, and send_again is the way on.
            if (state != "action_required" || has_post(*target))
                return answer_conflict(response, "publication_conflict", "Only a post that wasn’t sent can resume.", conflict_details(record));
            hand_to_platform(*publishing, *target);
        }
        // Shared by the four actions, after the state is final. The versions rise even when a
        // status check found nothing new.
        settle(*target);
        bump(record, *target);
        answer_json(response, 200, publication_view(record));
    }));

    // {version, wallTime, timeZone, occurrence?, consent}: the targets still
    // waiting move to the new time; those already out stay as they are.
    backend.route("POST", "/publications/([^/]+)/reschedule",
                  publication_route(accounts, world, publishing,
                                    [world, publishing](json& body, json& record, const Captures&, httplib::Response& response) {
        if (body.value("version", json()) != record["version"])
            return answer_conflict(response, "publication_conflict", "This post changed. Look at its latest state.", conflict_details(record));
        const std::int64_t now = publishing_now_ms();
        json moving = json::array();
        std::string provider;
        for (const auto& target : record["targets"]) {
            // The first provider named stands for the whole publication in the checks below.
            if (provider.empty()) provider = target.value("provider", "");
            // One target on its way out refuses the whole move, even if others could still take
            // the new time.
            if (target.value("state", "") == "dispatching" || target.value("state", "") == "sending")
                return answer_conflict(response, "publication_in_progress", "A post of this publication is being sent.", conflict_details(record));
            if (moves_with_time(target, now)) moving.push_back(target);
        }
        // A record without the scheduling key counts as schedulable. Other providers than these
        // two are refused, and so is a publication with no target left to move.
        if (record.value("scheduling", true) == false || (provider != "youtube" && provider != "facebook") || moving.empty())
            return answer_conflict(response, "publication_not_reschedulable", "This post can’t be moved to another time.",
                                   conflict_details(record));
        if (refuse_consent(provider, body, response)) return;
        // Works on a copy, so the mode can be set for the schedule check without changing the
        // body, whose credentials are read afterwards.
        json timing = body;
        timing["mode"] = "scheduled";
        std::optional<std::int64_t> due;
        // Fills in due, which is dereferenced below, so nothing may read it before this check has
        // passed.
        if (refuse_schedule(provider, timing, due, response)) return;
        // Only the targets that will move need their accounts authorized. This is the last
        // refusal; up to here the record hasn't been written.
        if (refuse_unauthorized(*world, body.value("credentials", json::object()), moving, response)) return;
        for (auto& target : record["targets"]) {
            // Uses the same now as the first pass, so a held post that comes due in between is
            // still among the targets that were authorized.
            if (!moves_with_time(target, now)) continue;
            // A target that was still waiting gets its post now, while a held one keeps its id and
            // just takes the new time.
            if (!has_post(target)) target["publishId"] = target.value("provider", "") + "-" + publishing->next_id("post-");
            target["state"] = "scheduled_on_platform";
            target["reason"] = nullptr;
            target["dueAt"] = ms_iso(*due);
            target["consentAt"] = social_now_text();
            // Raised here without bump, which would raise the record's version once per target. If
            // two of three targets move, those two rise by one each and the record rises by one in
            // all.
            target["version"] = target.value("version", 1) + 1;
        }
        record["mode"] = "scheduled";
        record["dueAt"] = ms_iso(*due);
        record["timeZone"] = body.value("timeZone", "UTC");
        record["version"] = record.value("version", 1) + 1;
        answer_json(response, 200, publication_view(record));
    }));

    // Cancels every target that can still be cancelled; a held post needs
    // its account authorized here, since the platform is told to drop it.
    backend.route("POST", "/publications/([^/]+)/cancel",
                  publication_route(accounts, world, publishing,
                                    [world, publishing](json& body, json& record, const Captures&, httplib::Response& response) {
        // Read once for both passes, so the targets counted and authorized are the ones cancelled.
        // No version is read from the body; the states at this moment decide.
        const std::int64_t now = publishing_now_ms();
        json held = json::array();
        std::size_t cancellable = 0;
        for (const auto& target : record["targets"]) {
            if (!can_cancel(target, now)) continue;
            ++cancellable;
            if (target.value("state", "") == "scheduled_on_platform") held.push_back(target);
        }
        // Refuses before any write, so the record's version doesn't rise when nothing would
        // change.
        if (cancellable == 0)
            return answer_conflict(response, "publication_not_cancellable", "Nothing of this post can be cancelled now.",
                                   conflict_details(record));
        // Queued or processing targets don't ask for an account, so a publication without held
        // posts can be cancelled without credentials.
        if (!held.empty() && refuse_unauthorized(*world, body.value("credentials", json::object()), held, response)) return;
        for (auto& target : record["targets"]) {
            if (!can_cancel(target, now)) continue;
            target["state"] = "cancelled";
            target["version"] = target.value("version", 1) + 1;
            // Comes after the new state, which settle reads to decide on the time stamp.
            settle(target);
        }
        // Rises once however many targets were cancelled.
        record["version"] = record.value("version", 1) + 1;
        answer_json(response, 200, publication_view(record));
    }));

    // Control: {projectId, items}: the project's publications as given (they
    // replace the ones given before; those made through the routes stay).
    backend.route("POST", "/__control/publications", [publishing](const httplib::Request& request, httplib::Response& response,
                                                                  const Captures&) {
        json body = parse_social_body(request);
        if (!body["projectId"].is_string()) return answer_error(response, 400, "bad_request", "projectId is required.");
        std::lock_guard guard(publishing->lock);
        // The project is compared after the seeded flag, so records made through the other routes
        // are never candidates.
        std::erase_if(publishing->records, [&](const auto& entry) {
            return entry.second.value("_seeded", false) && entry.second["projectId"] == body["projectId"];
        });
        json items = body.value("items", json::array());
        // Reserves a block of order numbers above those used so far. With made at 10 and three
        // items, made becomes 14 and the items get 14, 13 and 12, so the first item given is the
        // newest and the last still comes before the older records.
        const std::int64_t base = static_cast<std::int64_t>(publishing->made += items.size() + 1);
        std::int64_t index = 0;
        for (json item : items) {
            // A skipped entry doesn't use up an order number.
            if (!item.is_object()) continue;
            // The item is a copy made by the loop, so gaps are filled without changing the body. A
            // missing id or targets list gets a usable value, which the lookups by id and the
            // loops over targets rely on.
            if (!item["id"].is_string()) item["id"] = publishing->next_id("pub-");
            if (!item["targets"].is_array()) item["targets"] = json::array();
            item["projectId"] = body["projectId"];
            item["_seeded"] = true;
            item["_order"] = base - index++;
            // An id that is already present replaces that record.
            publishing->records[item["id"].get<std::string>()] = item;
        }
        answer_json(response, 200, json::object());
    });

    // Control: the platform's side of one target: {state?, reason?, detail?,
    // publishId?, dueAt?, nextAt?, identityErased?, version?} now, and
    // `next` {fields…}: what its next status check finds.
    backend.route("POST", "/__control/publishing/targets/([^/]+)", [publishing](const httplib::Request& request,
                                                                             httplib::Response& response, const Captures& captures) {
        json body = parse_social_body(request);
        std::lock_guard guard(publishing->lock);
        for (auto& [id, record] : publishing->records) {
            // Target ids are looked for across all publications, and the first match ends the
            // search, so a test should give them unique ids.
            json* target = target_of(record, captures[0]);
            if (!target) continue;
            bool changed = false;
            for (const char* field : {"state", "reason", "detail", "publishId", "publicPostIds", "dueAt", "nextAt",
                                      "identityErased", "settledAt", "attempts"})
                if (body.contains(field)) (*target)[field] = body[field], changed = true;
            // The calendar reads the record's time, so it follows that of a held target. The state
            // is tested after the fields were copied, so a body may set scheduled_on_platform and
            // the time together.
            if (body.contains("dueAt") && body["dueAt"].is_string() && target->value("state", "") == "scheduled_on_platform")
                record["dueAt"] = body["dueAt"];
            // Waits under the target id until check_with_platform takes it, and replaces a script
            // not used yet.
            if (body.contains("next")) publishing->check_outcomes[captures[0]] = body["next"];
            // A body with just next leaves the versions alone, so a version the person has already
            // read stays valid for the check.
            if (changed) bump(record, *target);
            return answer_json(response, 200, publication_view(record));
        }
        answer_error(response, 404, "not_found", "No such target.");
    });

    // Control: {calendarLimit}: how many publications one month answers.
    backend.route("POST", "/__control/publishing/config", [publishing](const httplib::Request& request,
                                                                    httplib::Response& response, const Captures&) {
        json body = parse_social_body(request);
        std::lock_guard guard(publishing->lock);
        // A negative number or text is ignored and the current limit is answered. Zero is taken:
        // the calendar then gives no items and is truncated as soon as one publication falls in
        // the range.
        if (body["calendarLimit"].is_number_unsigned()) publishing->calendar_limit = body["calendarLimit"].get<std::size_t>();
        answer_json(response, 200, {{"calendarLimit", publishing->calendar_limit}});
    });
}

}  // namespace pellora::devbackend
