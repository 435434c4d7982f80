// Publishing as the backend does it and the platforms answer it: preflights
// that check a content copy against one account, publications made once per
// mutation id (and once per agent's request), the project's list and month,
// one publication with its target actions, rescheduling and cancelling.
// Tests play the platforms through /__control/publishing/ (see README.md).
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "library.hpp"
#include "publication_filter.hpp"
#include "publishing_world.hpp"
#include "social_world.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// A short digest of what a preflight checked: the same revision, copy,
// media versions and states, account and settings give the same token.
std::string digest(const std::string& text) {
    // Each byte is xored in and then multiplied, so the order of the text counts as well as its
    // characters. The arithmetic is unsigned and may wrap, and reading the text as unsigned char
    // keeps bytes above 127 from being sign-extended.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    // Sixteen hex digits and the terminating null fill the 17 bytes exactly. The zero padding in
    // the format keeps every digest the same length.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

struct Checked {
    json answer;  // the preflight answer
    std::string provider;
};

// What the platform would make of this copy for this account.
Checked check_copy(const Library& library, const json& revision, const std::string& variant_key,
                   const std::string& destination_id, const SocialDestination& destination, const json& settings,
                   const json& extras) {
    // The library's lock must be held by the caller, since the media records are read in place.
    // The revision must carry an id and a "shared" variant, because indexing a const json by an
    // absent key isn't allowed.
    const std::string provider = destination.provider;
    // A variant the revision doesn't have falls back to the shared copy. The requested key still
    // goes into the token below, so "youtube" falling back to shared gives another token than
    // "shared" itself.
    json copy = revision["variants"].contains(variant_key) ? revision["variants"][variant_key] : revision["variants"]["shared"];
    json media = json::array(), blockers = json::array();
    std::size_t videos = 0, images = 0;
    // The settings are dumped with sorted keys, so the order in which the caller wrote them
    // doesn't matter. The extras are left out on purpose of the comparison: the publication route
    // repeats this check with empty extras and must arrive at the token the preflight gave.
    std::string token_source = revision["id"].get<std::string>() + "|" + variant_key + "|" + destination_id + "|" + settings.dump();
    for (const auto& entry : copy.value("media", json::array())) {
        const std::string id = entry.value("mediaId", "");
        auto found = library.media.find(id);
        if (found == library.media.end()) {
            // A missing file isn't counted as a video or image and adds nothing to the token. A
            // YouTube post whose only video is gone therefore gets two blockers, this one and
            // youtube_needs_video, and a file deleted after the preflight changes the token.
            blockers.push_back({{"code", "media_missing"}, {"message", "A file of this post is gone."}, {"field", nullptr}, {"mediaId", id}});
            continue;
        }
        const json& record = found->second.record;
        // Every type that doesn't begin with "video/" counts as an image, including an empty one.
        const std::string mime = record.value("mimeType", "");
        (mime.starts_with("video/") ? videos : images) += 1;
        const bool accessible = record.value("state", "") == "accessible";
        // Width, height, duration and size that the record lacks are passed on as null, so the
        // keys are present for every file.
        media.push_back({{"mediaId", id}, {"name", record.value("originalName", "")}, {"mimeType", mime},
                         {"accessible", accessible}, {"version", record.value("version", 0)},
                         {"facts", {{"width", record.value("width", json())}, {"height", record.value("height", json())},
                                    {"durationMs", record.value("durationMs", json())}, {"size", record.value("size", json())}}}});
        // A file m1 at version 3 adds "|m1:3:a" when accessible and "|m1:3:n" when not, so a new
        // version or a change of state makes an earlier token stale.
        token_source += "|" + id + ":" + std::to_string(record.value("version", 0)) + ":" + (accessible ? "a" : "n");
        // An inaccessible file has already been counted above, so the format is still worked out
        // as if it could be sent. The blocker alone makes the post ineligible.
        if (!accessible)
            blockers.push_back({{"code", "media_not_accessible"},
                                {"message", "Upload the publishing copy of " + record.value("originalName", id) + " first."},
                                {"field", nullptr}, {"mediaId", id}});
    }
    const bool linked = !copy.value("linkUrl", "").empty();
    // Stays null when the platform's rule refuses the mix of files, which is one of the two things
    // that make the answer ineligible.
    json format = nullptr;
    // Blocks the post as a whole, so both the field and the media id are null, unlike the blockers
    // above that name a file.
    auto refuse = [&](const char* code, const char* message) {
        blockers.push_back({{"code", code}, {"message", message}, {"field", nullptr}, {"mediaId", nullptr}});
    };
    if (provider == "youtube") {
        if (videos == 1 && images == 0) format = "video";
        else refuse("youtube_needs_video", "YouTube takes one video.");
    } else if (provider == "tiktok") {
        // One video alone or images alone pass. One video with one image, two videos, or no media
        // at all end in the refusal.
        if (videos == 1 && images == 0) format = "video";
        else if (videos == 0 && images > 0) format = "photos";
        else refuse("tiktok_needs_media", "TikTok takes one video or photos.");
    } else if (provider == "facebook") {
        // The link rule is tested first, so a link with two photos reports only the link. A link
        // without media falls through to the last branch and becomes "text".
        if (linked && videos + images > 0) refuse("facebook_link_text_only", "A Facebook post with a link can’t carry media.");
        else if (videos + images > 1) refuse("facebook_one_media", "A Facebook post carries one photo or one video.");
        else format = videos ? "video" : images ? "photo" : "text";
    } else if (provider == "threads") {
        // Nothing is refused here. A video decides the format even beside images, two or more
        // images give "photos", one gives "photo" and none gives "text".
        format = videos ? "video" : images > 1 ? "photos" : images ? "photo" : "text";
    } else {
        refuse("destination_unsupported", "This account can’t take posts from pellora.");
    }
    // Blockers set through the control route are added before eligibility is worked out, so one of
    // them is enough to make a sound copy ineligible.
    for (const auto& blocker : extras.value("blockers", json::array())) blockers.push_back(blocker);

    json facts = json::object();
    if (provider == "threads") facts["quota"] = {{"remaining", 250}, {"total", 250}};
    if (provider == "youtube") facts["channelTitle"] = destination.name;
    // Merged last so that a test's facts win. The merge is by top-level key: a test that sets
    // "quota" replaces the whole quota object and must give both of its numbers.
    if (extras.contains("facts")) facts.update(extras["facts"]);
    // A post is eligible only with no blockers and a format. The consent text version and the
    // scheduling rules come from the provider alone, not from the copy.
    json answer = {{"destination", {{"id", destination_id}, {"name", destination.name}, {"provider", provider}}},
                   {"internalTitle", revision.value("internalTitle", "")},
                   {"variantKey", variant_key},
                   {"format", format},
                   {"copy", copy},
                   {"media", media},
                   {"blockers", blockers},
                   {"eligible", blockers.empty() && !format.is_null()},
                   {"dependencyToken", "dep-" + digest(token_source)},
                   {"submission", {{"consentTextVersion", consent_version_of(provider)},
                                   {"scheduling", scheduling_of(provider)}}},
                   {"facts", facts}};
    if (provider == "tiktok") {
        // A creator given by the test replaces this default as a whole. Keys it leaves out are not
        // filled in from here.
        answer["creator"] = extras.value("creator", json{{"nickname", destination.name},
                                                          {"privacyOptions", {"PUBLIC_TO_EVERYONE", "MUTUAL_FOLLOW_FRIENDS", "SELF_ONLY"}},
                                                          {"commentDisabled", false}, {"duetDisabled", false},
                                                          {"stitchDisabled", false}, {"maxVideoPostDurationSec", 600}});
        answer["access"] = {{"audit", extras.value("audit", "audited")}};
    }
    return {answer, provider};
}

// The user's content item and the named revision, or the answer already sent.
struct Found {
    // Both pointers lead into the library, so they are good only while its lock is held. A null
    // item means no such content for this user; an item with a null revision means the content
    // exists but the revision doesn't.
    const ContentItem* item = nullptr;
    const json* revision = nullptr;
};

Found find_revision(const Library& library, const std::string& user, const std::string& content_id,
                    const std::string& revision_id) {
    auto item = library.content.find(content_id);
    // Another user's content gives the same empty result as an unknown id, so the answer doesn't
    // tell the two apart.
    if (item == library.content.end() || item->second.owner != user) return {};
    // The loop must go by reference, because the address of the element itself is returned.
    for (const auto& revision : item->second.revisions)
        if (revision["id"] == revision_id) return {&item->second, &revision};
    return {&item->second, nullptr};
}

}  // namespace


namespace {

// Builds a target before the platform has seen it: "queued", with no publish id, times or
// attempts. It is passed to start_target next, which moves it to its first real state. The caller
// holds the publishing lock, as drawing an id changes shared state.
json new_target(PublishingWorld& publishing, const std::string& destination_id, const SocialDestination& destination,
                const json& settings, const std::string& consent_by) {
    return {{"id", publishing.next_id("tg-")}, {"version", 1}, {"provider", destination.provider},
            {"destinationId", destination_id}, {"destinationName", destination.name},
            {"connectionId", destination.connection_id}, {"state", "queued"}, {"reason", nullptr}, {"detail", nullptr},
            {"publishId", nullptr}, {"publicPostIds", json::array()}, {"dueAt", nullptr}, {"nextAt", nullptr},
            {"settledAt", nullptr}, {"settings", settings}, {"consentAt", social_now_text()}, {"consentBy", consent_by},
            // An agent sends on the person's standing consent: agent publishing turned on for the account.
            {"consentSource", consent_by == "agent" ? json("agent_publishing") : json(nullptr)}, {"session", nullptr}, {"resolvedBy", nullptr}, {"identityErased", false},
            {"attempts", json::array()}};
}

// What the platform does with a new target: a scheduled one is created there
// and held until its time; one sent now is accepted and processed.
void start_target(PublishingWorld& publishing, json& target, std::optional<std::int64_t> due) {
    // Set before the branches because the first attempt below copies it.
    target["publishId"] = target["provider"].get<std::string>() + "-" + publishing.next_id("post-");
    if (due) {
        // A scheduled target gets its due time but no attempt and no nextAt; only the branch for
        // sending now records an attempt.
        target["state"] = "scheduled_on_platform";
        target["dueAt"] = ms_iso(*due);
    } else {
        target["state"] = "processing";
        // The next step falls 30,000 ms, or 30 seconds, after the publishing clock's present time.
        target["nextAt"] = ms_iso(publishing_now_ms() + 30'000);
        target["attempts"].push_back({{"n", 1}, {"startedAt", social_now_text()}, {"result", "processing"},
                                      {"providerCode", nullptr}, {"publishId", target["publishId"]}});
    }
}

// A null format, as check_copy leaves it after a refusal, becomes "text".
std::string format_word(const json& checked) { return checked.is_string() ? checked.get<std::string>() : "text"; }

// This content's posts to this account that went out or are on their way
// (any state but failed and cancelled), of any revision, newest first:
// {publicationId, targetId, state, at, revisionId, revisionNumber}, `at`
// being when it went out (published), when it goes out (scheduled on the
// platform) or when it was confirmed. The person sees them before consenting
// to post it there again, and whether it was this revision or an earlier one.
json sent_before_to(const PublishingWorld& publishing, const std::string& user, const std::string& content_id,
                    const std::string& destination_id) {
    // Pointers let the records be sorted without copying them. They point into the publishing
    // world, so the caller keeps its lock until this returns; the result holds copies only.
    std::vector<const json*> records;
    // An empty content id matches nothing. Without that test, a request with no content id would
    // match every record stored with an empty one.
    for (const auto& [id, record] : publishing.records)
        if (record.value("userId", "") == user && !content_id.empty() && record.value("contentId", "") == content_id)
            records.push_back(&record);
    // _order is a counter raised for each publication, so a larger number is newer: 7 comes before
    // 5. Creation times could be equal, the counter can't.
    std::ranges::sort(records, [](const json* a, const json* b) { return a->value("_order", 0) > b->value("_order", 0); });
    json found = json::array();
    for (const json* record : records)
        for (const auto& target : record->value("targets", json::array())) {
            const std::string state = target.value("state", "");
            if (target.value("destinationId", "") != destination_id || state == "failed" || state == "cancelled") continue;
            // A target still processing has neither time and gives null here, as does a published
            // one whose settledAt is null.
            json at = state == "published"               ? target.value("settledAt", json())
                      : state == "scheduled_on_platform" ? target.value("dueAt", json())
                                                         : json();
            // A null or other non-text time falls back to the consent time. The record's creation
            // time is used only if the target has no consentAt key at all.
            if (!at.is_string()) at = target.value("consentAt", (*record).value("createdAt", json()));
            found.push_back({{"publicationId", (*record)["id"]}, {"targetId", target.value("id", json())}, {"state", state}, {"at", at},
                             {"revisionId", record->value("_revisionId", json())},
                             {"revisionNumber", record->value("revisionNumber", json())}});
        }
    return found;
}

}  // namespace

void add_publishing_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                           std::shared_ptr<Library> library, ProjectLookup projects) {
    // The handlers here and the publication and stats routes added at the end share this one
    // object, and it lives as long as one of them holds it.
    auto publishing = std::make_shared<PublishingWorld>();
    backend.on_reset([publishing] { publishing->reset(); });

    // Preflight: TikTok has a route of its own, every other platform the plain one.
    for (const bool tiktok_route : {false, true}) {
        // Both passes register the same handler. The flag is captured by value, so each route
        // keeps its own.
        backend.route("POST", tiktok_route ? "/social/tiktok/preflight" : "/social/preflight",
                      social_route(accounts, world, [world, library, publishing, tiktok_route](
                                                        const httplib::Request& request, httplib::Response& response,
                                                        const Captures&, const std::string& user) {
            json body = parse_social_body(request);
            const std::string destination_id = body.value("destinationId", "");
            auto destination = world->destinations.find(destination_id);
            // An account of another user is answered like one that doesn't exist.
            if (destination == world->destinations.end() || destination->second.user_id != user)
                return answer_error(response, 404, "not_found", "No such account.");
            // Each route refuses the accounts of the other. A TikTok account on the plain route
            // compares true with false and gets the 400; on the TikTok route both sides are true
            // and it passes.
            if ((destination->second.provider == "tiktok") != tiktok_route)
                return answer_error(response, 400, "validation_failed",
                                    tiktok_route ? "This route checks TikTok accounts only." : "Check TikTok accounts at /social/tiktok/preflight.");
            // The account is wrapped in a list shaped like a publication's targets, so both routes
            // can use the same helper. When it returns true the response is already filled in.
            if (refuse_unauthorized(*world, body.value("credentials", json::object()), json::array({{{"destinationId", destination_id}}}),
                                    response))
                return;
            json extras, sent_before;
            {
                // What is needed is copied out in this inner scope, so the publishing lock is
                // released before the library's is taken and the two are never held together here.
                std::lock_guard guard(publishing->lock);
                // The contains test keeps a mere lookup from adding an empty entry for the
                // account.
                extras = publishing->preflight_extras.contains(destination_id) ? publishing->preflight_extras[destination_id]
                                                                                : json::object();
                sent_before = sent_before_to(*publishing, user, body.value("contentId", ""), destination_id);
            }
            // Held until the answer is written, because the found revision points into the
            // library.
            std::lock_guard guard(library->lock);
            Found found = find_revision(*library, user, body.value("contentId", ""), body.value("revisionId", ""));
            if (!found.item) return answer_error(response, 404, "not_found", "No such content.");
            if (!found.revision) return answer_error(response, 404, "not_found", "No such revision of this content.");
            // Missing settings become null, just as in the publication route. The two defaults
            // must agree, since the dumped settings are part of the token.
            const json settings = body.value("settings", json());
            auto checked = check_copy(*library, *found.revision, body.value("variantKey", "shared"), destination_id,
                                      destination->second, settings, extras);
            // Added after the check and so outside the token: an earlier post to the account is
            // shown to the person but doesn't make the token stale.
            checked.answer["sentBefore"] = std::move(sent_before);
            answer_json(response, 200, checked.answer);
        }));
    }

    // A publication: the interface sends {contentId, revisionId, variantKey,
    // targets [{destinationId, settings, dependencyToken}], consent, mode…};
    // an agent's direct send {contentId, destinationIds, settings, at?}. The
    // same mutation id answers the same publication; a request is admitted once.
    backend.route("POST", "/projects/([^/]+)/publications", [accounts, world, library, publishing, projects](
                                                                 const httplib::Request& request, httplib::Response& response,
                                                                 const Captures& captures) {
        // This route signs the user in itself, as it also needs to know which client is calling.
        auto signed_in = accounts.bearer_user(request);
        if (!signed_in) return answer_error(response, 401, "session_required", "Sign in to continue.");
        const std::string user = (*signed_in)["id"];
        // "cli" for a command line's sign-in: a session's agents or one approved by a code.
        const std::string client = accounts.bearer_client(request).value_or("desktop");
        const std::string project_id = captures[0];
        json body = parse_social_body(request);
        // The locks are taken in the order world, publishing, library, and any route that needs
        // several must keep to it to avoid a deadlock. Holding the first two to the end makes the
        // mutation lookup and the later store one step, so two requests at once with the same id
        // can't both publish.
        std::lock_guard guard(world->lock);
        std::lock_guard publishing_guard(publishing->lock);
        const std::string mutation = body.value("mutationId", "");
        // This comes before all other checks, so a repeated request gets its publication even if
        // the project was archived or the post edited in the meantime. A repeat answers 200, the
        // first time 201.
        if (auto earlier = publishing->by_mutation.find(mutation); !mutation.empty() && earlier != publishing->by_mutation.end())
            return answer_json(response, 200, publication_view(publishing->records[earlier->second]));
        // With no lookup function, or a project the lookup doesn't find, the request goes on; only
        // a project known to be archived is refused.
        if (auto project = projects ? projects(project_id) : std::nullopt; project && project->value("archived", false))
            return answer_error(response, 409, "project_archived", "The project is archived.");
        const json credentials = body.value("credentials", json::object());
        // The shape of the body picks the path, not the kind of sign-in. The client checks further
        // down apply to both shapes.
        const bool from_interface = body.contains("targets");

        json wanted = json::array();  // [{destinationId, settings, dependencyToken?}]
        auto named = [&](const json& id) {
            return std::ranges::any_of(wanted, [&](const json& target) { return target["destinationId"] == id; });
        };
        if (from_interface) {
            // Each target is the person's confirmed settings for one account: two for one account post twice.
            if (body["targets"].is_array())
                for (const auto& target : body["targets"]) {
                    if (!target.is_object() || !target["destinationId"].is_string()) continue;
                    if (named(target["destinationId"]))
                        return answer_error(response, 400, "duplicate_destination", "Name each account once.");
                    wanted.push_back(target);
                }
        } else {
            // An agent naming an account twice asks for one post there.
            for (const auto& id : text_list(body.value("destinationIds", json::array())))
                if (!named(id)) wanted.push_back({{"destinationId", id}, {"settings", body.value("settings", json())}});
        }
        if (wanted.empty()) return answer_error(response, 400, "validation_failed", "Name a destination.");
        // Counted after an agent's repeated ids were dropped: eleven ids with one of them twice
        // are ten accounts and pass.
        if (wanted.size() > 10) return answer_error(response, 400, "validation_failed", "Send at most 10 accounts per post.");
        // The first account sets the platform and every later one must match it. After the loop
        // one name stands for all targets, and the consent, the schedule and the lost answer rely
        // on that.
        std::string provider;
        for (const auto& target : wanted) {
            const std::string id = target["destinationId"];
            // All accounts are checked before anything is stored, so one bad account refuses the
            // whole publication and none is sent in part.
            auto found = world->destinations.find(id);
            if (found == world->destinations.end() || found->second.user_id != user)
                return answer_error(response, 404, "not_found", "No destination " + id + ".");
            // This holds even for an account that has been opened to agents, so it is tested
            // before that setting.
            if (client == "cli" && (found->second.provider == "tiktok" || found->second.provider == "youtube"))
                return answer_error(response, 403, "person_only",
                                    "A command line’s sign-in can’t publish to TikTok or YouTube: the person reviews and "
                                    "publishes each post there in pellora.");
            if (client == "cli" && !found->second.agent_publishing_at)
                return answer_error(response, 403, "agent_publishing_off", "The person hasn’t opened this account to agents.");
            if (!provider.empty() && provider != found->second.provider)
                return answer_error(response, 422, "mixed_providers", "One post goes to one platform.");
            provider = found->second.provider;
        }
        if (refuse_unauthorized(*world, credentials, wanted, response)) return;

        // Empty means send now. This one value decides the state of each target and the mode, due
        // time and state of the record.
        std::optional<std::int64_t> due;
        // These defaults are what an agent's send keeps, apart from the revision id; only the
        // interface's path fills in the title, number, format and media.
        json content_title = "", revision_number = nullptr, revision_id = nullptr, format = "text", media = json::array();
        if (from_interface) {
            // Both helpers write their own answer and return true when they refuse. The second
            // also receives the due time to fill in.
            if (refuse_consent(provider, body, response)) return;
            if (refuse_schedule(provider, body, due, response)) return;
            std::lock_guard library_guard(library->lock);
            Found found = find_revision(*library, user, body.value("contentId", ""), body.value("revisionId", ""));
            if (!found.item) return answer_error(response, 404, "not_found", "No such content.");
            // An older revision is a conflict even though it still exists: if the person checked
            // r1 and the content now stands at r2, the post has changed. A revision that isn't
            // found gets the same answer here, where the preflight gives a 404.
            if (!found.revision || found.item->record["currentRevisionId"] != body["revisionId"])
                return answer_conflict(response, "publication_changed", "The post changed since it was checked.", json::object());
            for (const auto& target : wanted) {
                const std::string id = target["destinationId"];
                // The check is run again on the present state instead of relying on the
                // preflight's result. Empty extras mean that blockers set by a test show in the
                // preflight but don't stop the publication.
                auto checked = check_copy(*library, *found.revision, body.value("variantKey", "shared"), id,
                                          world->destinations[id], target.value("settings", json()), json::object());
                // A target without a token compares null with text and so is refused too. The
                // answer names the account, so the caller knows which one to check again.
                if (checked.answer["dependencyToken"] != target.value("dependencyToken", json()))
                    return answer_conflict(response, "publication_changed", "The post, media, account or settings changed since it was checked.",
                                           {{"destinationId", id}});
                // Reached only with a matching token. A file that lost its accessible copy since
                // the preflight is therefore reported as a change, not as a media problem.
                if (!checked.answer["eligible"].get<bool>())
                    return answer_error(response, 422, "publication_media", "This post can’t go to this account as it is.");
                format = format_word(checked.answer["format"]);
                // Emptied on each pass, or the files would be listed once per account: one photo
                // to two accounts must give one entry. Keeping the last pass is enough, as all
                // targets share the platform and the variant.
                media = json::array();
                for (const auto& medium : checked.answer["media"]) media.push_back({{"name", medium["name"]}, {"held", true}});
            }
            // Copied out here while the library lock is still held, because the found revision
            // can't be used after this block.
            content_title = found.revision->value("internalTitle", "");
            revision_number = found.revision->value("number", json());
            revision_id = body["revisionId"];
        } else {
            // A missing or null time means send now.
            if (body.contains("at") && !body["at"].is_null()) due = iso_ms(body["at"]);
            // An agent sends the content as it is now.
            std::lock_guard library_guard(library->lock);
            // Content that isn't in the library leaves the revision id null.
            if (auto item = library->content.find(body.value("contentId", "")); item != library->content.end())
                revision_id = item->second.record["currentRevisionId"];
        }

        // An agent's request is admitted by one publication only.
        json* admitted = nullptr;
        if (body.contains("requestId")) {
            // The match is on the id and user inside each record, not on the map's key, so another
            // user's request counts as not found.
            for (auto& [key, record] : world->requests)
                if (record.value("id", "") == body.value("requestId", "") && record.value("userId", "") == user) admitted = &record;
            if (!admitted) return answer_error(response, 404, "publication_request_not_found", "This request is no longer available.");
            // A second publication for the same request finds it "admitted" and gets the conflict
            // with that state. A repeat with the same mutation id never comes this far, as it was
            // answered at the top.
            if (admitted->value("state", "") != "awaiting_review")
                return answer_conflict(response, "publication_request_unavailable", "This request is no longer waiting for review.",
                                       {{"state", (*admitted)["state"]}});
        }

        // Every check that can refuse has passed by now. A new check belongs above this point, so
        // that a refused request leaves no ids drawn and no request marked as admitted.
        json targets = json::array();
        for (const auto& target : wanted) {
            const std::string id = target["destinationId"];
            json made = new_target(*publishing, id, world->destinations[id], target.value("settings", json()),
                                   client == "cli" ? "agent" : "user");
            // Must come before the push_back, which copies the target as it stands.
            start_target(*publishing, made, due);
            targets.push_back(made);
        }
        const std::string id = publishing->next_id("pub-");
        // The user, content, _order and _revisionId stored here are what sent_before_to reads
        // later. The counter is raised before use, so each record gets a higher number than the
        // one before.
        json record = {{"id", id}, {"version", 1}, {"projectId", project_id}, {"contentId", body.value("contentId", "")},
                       {"title", content_title}, {"format", format}, {"media", media},
                       {"mode", due ? "scheduled" : "now"}, {"dueAt", due ? json(ms_iso(*due)) : json(nullptr)},
                       {"timeZone", body.value("timeZone", "UTC")}, {"createdAt", social_now_text()},
                       {"revisionNumber", revision_number}, {"scheduling", provider == "youtube" || provider == "facebook"},
                       {"targets", targets}, {"mutationId", mutation}, {"via", client}, {"userId", user}, {"_order", ++publishing->made},
                       {"_revisionId", revision_id},
                       // What an agent's direct send has always answered.
                       {"destinationIds", text_list(body.value("destinationIds", json::array()))},
                       {"state", due ? "scheduled" : "sending"}};
        if (admitted) {
            // The link goes both ways: the publication names the request, and the request names
            // the publication as its job. The raised version marks the request as changed.
            record["requestId"] = (*admitted)["id"];
            (*admitted)["state"] = "admitted";
            (*admitted)["jobId"] = id;
            (*admitted)["decidedAt"] = social_now_text();
            (*admitted)["version"] = admitted->value("version", 1) + 1;
        }
        // Stored only now because the map takes a copy, which must already hold the request id.
        publishing->records[id] = record;
        // Sends without a mutation id aren't indexed, or they would all share the empty key.
        if (!mutation.empty()) publishing->by_mutation[mutation] = id;

        // The platform got it, but the answer never reaches the caller: the
        // connection drops short of the announced body.
        if (publishing->lose_publish_of.erase(provider) > 0) {
            // The erase in the condition uses the order up, so just one publish loses its answer.
            // The record is already stored, and a repeat with the same mutation id gets the
            // publication with a 200.
            const std::string announced = publication_view(record).dump();
            response.status = 201;
            // The full length is announced, then the provider returns false at its first call, so
            // no byte of the body is sent.
            response.set_content_provider(announced.size(), "application/json",
                                          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        answer_json(response, 201, publication_view(record));
    });

    // Control: {provider}: that platform's next publish is stored and its answer lost.
    backend.route("POST", "/__control/publishing/lose-answer", [publishing](const httplib::Request& request,
                                                                         httplib::Response& response, const Captures&) {
        json body = parse_social_body(request);
        // Indexing a missing key in this non-const json gives null, so a missing provider and one
        // that isn't text get the same 400.
        if (!body["provider"].is_string()) return answer_error(response, 400, "bad_request", "provider is required.");
        std::lock_guard guard(publishing->lock);
        // Asking twice before the next publish still loses one answer, since the erase removes the
        // provider altogether.
        publishing->lose_publish_of.insert(body["provider"].get<std::string>());
        answer_json(response, 200, json::object());
    });

    // Control: {destinationId, blockers?, creator?, facts?, audit?}: what that
    // account's preflight adds to its own findings.
    backend.route("POST", "/__control/publishing/preflight", [publishing](const httplib::Request& request,
                                                                       httplib::Response& response, const Captures&) {
        json body = parse_social_body(request);
        if (!body["destinationId"].is_string()) return answer_error(response, 400, "bad_request", "destinationId is required.");
        std::lock_guard guard(publishing->lock);
        // The whole body replaces what was set before, so sending the destination id alone clears
        // the account's earlier extras. check_copy reads only the keys it knows and ignores the
        // rest.
        publishing->preflight_extras[body["destinationId"].get<std::string>()] = body;
        answer_json(response, 200, json::object());
    });

    // Gives tests the stored records in full, without passing them through publication_view, so
    // inner fields such as _order and _revisionId can be seen.
    backend.route("GET", "/__control/social/publications", [world, publishing](const httplib::Request&, httplib::Response& response,
                                                                               const Captures&) {
        // World before publishing, the same order as in the publication route.
        std::lock_guard guard(world->lock);
        std::lock_guard publishing_guard(publishing->lock);
        json publications = json::array(), requests = json::array();
        for (const auto& [id, record] : publishing->records) publications.push_back(record);
        for (const auto& [mutation, record] : world->requests) requests.push_back(record);
        answer_json(response, 200, {{"publications", publications}, {"requests", requests}});
    });

    // These get the same publishing object, so they see what the route above stores. The agent
    // request routes work on the world instead, where an admitted request is marked.
    add_publication_routes(backend, accounts, world, publishing, projects);
    add_agent_request_routes(backend, accounts, world, library);
    add_stats_routes(backend, accounts, world, publishing);
}

}  // namespace pellora::devbackend
