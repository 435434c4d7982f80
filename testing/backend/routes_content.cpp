// Content items with numbered revisions and per-channel copies: paged lists
// by status, title prefix and labels; saves that name the version they
// replace and carry a retry identity (a repeat with the same input answers
// the first answer, with other input 409 mutation_reused); the type lock once
// history jobs exist; impact, archive, restore, delete; revisions; readiness
// and review of one copy; labels. Media live beside them in the same
// library (routes_media.cpp).
#include <algorithm>
#include <cctype>

#include "core/random.hpp"
#include "library.hpp"
#include "routes.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// A type sent with a save must be in content_types. When none is sent, revision_of infers "video"
// or "post", so "short_video" comes about only when the client chooses it.
const std::set<std::string> content_types = {"post", "short_video", "video"};
const std::set<std::string> variant_keys = {"shared", "tiktok", "facebook_page", "threads", "x"};
// Compared after duplicates have been merged, both on creation and when labels are edited; exactly
// 20 labels pass and 21 are refused.
constexpr std::size_t labels_most = 20;

// The path becomes a JSON array, one element per step, so {"variants", "x", "body"} leads a client
// to the body field of the "x" copy.
json issue(std::initializer_list<std::string> path, std::string message) {
    json parts = json::array();
    for (const auto& part : path) parts.push_back(part);
    return {{"path", parts}, {"message", std::move(message)}};
}

// The copies of a save, checked; issues name the field at fault.
json check_variants(const json& variants, json& issues) {
    // The result may be incomplete once an issue has been added, since a faulty copy is left out.
    // The caller must look at issues before it uses the returned object.
    json out = json::object();
    // The shared copy is compulsory because list_item reads variants.shared.media of every item
    // without looking whether it is there. Without it the other copies are not examined at all.
    if (!variants.is_object() || !variants.contains("shared")) {
        issues.push_back(issue({"variants", "shared"}, "Send the shared copy."));
        return out;
    }
    for (const auto& [key, copy] : variants.items()) {
        // A bad copy is skipped rather than ending the check, so one answer can report the
        // problems of several copies.
        if (!variant_keys.contains(key) || !copy.is_object()) {
            issues.push_back(issue({"variants", key}, "Unknown copy."));
            continue;
        }
        // The copy is rebuilt from known fields instead of being stored as sent. Missing body and
        // media become an empty text and an empty array, so later code can read both without
        // testing for them.
        json checked = {{"body", copy.value("body", "")}, {"media", json::array()}};
        if (!checked["body"].is_string() || library_code_points(checked["body"].get<std::string>()) > 10000)
            issues.push_back(issue({"variants", key, "body"}, "Use at most 10,000 characters."));
        json media = copy.value("media", json::array());
        if (!media.is_array() || media.size() > 10) {
            issues.push_back(issue({"variants", key, "media"}, "Use at most 10 files."));
            continue;
        }
        for (const auto& item : media) {
            if (!item.is_object() || !item.contains("mediaId") || !item["mediaId"].is_string()) {
                issues.push_back(issue({"variants", key, "media"}, "Each file needs its media id."));
                continue;
            }
            // altText is filled in even when it was not sent, because media_usage reads it from
            // every stored entry. Other fields of the entry are dropped.
            checked["media"].push_back({{"mediaId", item["mediaId"]}, {"altText", item.value("altText", "")}});
        }
        // These two are optional: an empty or non-string value counts as not sent and leaves the
        // field out of the stored copy, without an issue.
        for (const char* field : {"publicTitle", "linkUrl"})
            if (copy.contains(field) && copy[field].is_string() && !copy[field].get<std::string>().empty()) checked[field] = copy[field];
        out[key] = checked;
    }
    return out;
}

// Counters that the control route has not set read as 0, so a new item reports no impact and its
// content type is not locked.
json impact_numbers(const ContentItem& item) {
    return {{"publicationRequests", item.impact.value("publicationRequests", 0)}, {"historyJobs", item.impact.value("historyJobs", 0)}};
}

// Builds the short row for the paged list. Title and thumbnail come from the current revision,
// while type, labels and archive state come from the record itself.
json list_item(const ContentItem& item) {
    const json& r = item.record;
    const json& media = r["currentRevision"]["variants"]["shared"]["media"];
    json out = {{"id", r["id"]},
                {"internalTitle", r["currentRevision"]["internalTitle"]},
                {"updatedAt", r["updatedAt"]},
                {"contentType", r["contentType"]},
                {"labels", r["labels"]},
                {"archivedAt", r["archivedAt"]},
                {"reviewRecorded", !r["reviews"].empty()}};
    // The first file of the shared copy serves as the thumbnail; the field is absent, not null,
    // when that copy has no files.
    if (!media.empty()) out["thumbMediaId"] = media[0]["mediaId"];
    return out;
}

// Describes what a review relies on: the revision, the copy and the present version of each file
// in order. A copy "shared" of rev_1 with one file at version 3 and one removed file gives
// "rev_1:shared:3:gone", so a changed or deleted file yields another token. The revision must
// contain the copy named by key.
std::string dependency_token(const Library& library, const json& revision, const std::string& key) {
    std::string token = revision["id"].get<std::string>() + ":" + key;
    for (const auto& medium : revision["variants"][key]["media"]) {
        auto found = library.media.find(medium["mediaId"].get<std::string>());
        token += ":" + (found == library.media.end() ? std::string("gone") : std::to_string(found->second.record["version"].get<std::int64_t>()));
    }
    return token;
}

// The cursor is an offset into the sorted rows, 0 when the parameter is absent. Text that doesn't
// start with a number, or one too large, makes stoul throw; the 400 is then already written and
// the caller must just return.
std::optional<std::size_t> index_cursor(const httplib::Request& request, const char* name, httplib::Response& response) {
    if (!request.has_param(name)) return 0;
    try {
        return std::stoul(request.get_param_value(name));
    } catch (...) {
        answer_error(response, 400, "invalid_cursor", "Unknown cursor.");
        return std::nullopt;
    }
}

}  // namespace

// Lists each place a file is used, in old revisions as well as the current one, and for items of
// any owner. It takes no lock, so the caller must hold the library's lock while it runs.
json media_usage(const Library& library, const std::string& media_id) {
    json rows = json::array();
    for (const auto& [id, item] : library.content) {
        const json& record = item.record;
        for (const auto& revision : item.revisions)
            for (const auto& [key, copy] : revision["variants"].items())
                for (std::size_t position = 0; position < copy["media"].size(); ++position) {
                    const json& medium = copy["media"][position];
                    // There is one row per position: a file placed twice in the same copy gives
                    // two rows that differ in position.
                    if (medium["mediaId"] != media_id) continue;
                    rows.push_back({{"contentId", id},
                                    {"contentTitle", record["currentRevision"]["internalTitle"]},
                                    {"variantKey", key},
                                    {"revisionNumber", revision["number"]},
                                    {"revisionId", revision["id"]},
                                    {"currentRevisionId", record["currentRevisionId"]},
                                    {"contentArchived", !record["archivedAt"].is_null()},
                                    {"position", position},
                                    {"altText", medium["altText"]}});
                }
    }
    return rows;
}

// The handlers keep their own copies of accounts and of the shared pointer, so the library lives
// as long as the routes do. Each handler takes library->lock before it reads or changes content,
// and the helper lambdas below rely on that.
void add_content_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<Library> library) {
    // Wraps a handler so that it also receives the id of the signed-in user, which the ownership
    // checks compare with an item's owner.
    auto signed_in = [accounts](auto handler) { return with_user(accounts, handler); };
    // Someone else's item gets the same 404 as an unknown id, so the answer does not reveal that
    // it exists. The pointer leads into library->content and may be used only while the caller
    // holds the lock; on null the answer is already written.
    auto own = [library](const std::string& user, const std::string& id, httplib::Response& response) -> ContentItem* {
        auto found = library->content.find(id);
        if (found == library->content.end() || found->second.owner != user) {
            answer_error(response, 404, "not_found", "No such content.");
            return nullptr;
        }
        return &found->second;
    };
    // The 409 carries the current record, so a client can compare or retry from the latest version
    // without a second request. The type lock uses the same shape with another code.
    auto stale = [](httplib::Response& response, const json& latest, const std::string& code = "version_conflict") {
        answer_json(response, 409, {{"error", code}, {"details", {{"latest", latest}}}});
    };

    // A new revision from a save's body, or nothing after answering 400/422.
    auto revision_of = [library](const std::string& user, const std::string& project, const json& body, std::int64_t number,
                                 httplib::Response& response) -> std::optional<json> {
        // Field problems are gathered and answered together with 400, whereas the first unusable
        // file ends the check with 422. Nothing in the library is changed here, so the caller can
        // drop the result freely.
        json issues = json::array();
        json title = body.value("internalTitle", json(""));
        if (!title.is_string() || library_code_points(title.get<std::string>()) > 120)
            issues.push_back(issue({"internalTitle"}, "Use at most 120 characters."));
        json variants = check_variants(body.value("variants", json()), issues);
        // Whether the client named a type at all decides between "chosen" and "inferred" below,
        // even if the named type equals the one that would be inferred.
        bool chosen = body.contains("contentType");
        if (chosen && !(body["contentType"].is_string() && content_types.contains(body["contentType"].get<std::string>())))
            issues.push_back(issue({"contentType"}, "Unknown content type."));
        // This must come before the media lookup, which relies on a complete and well-formed set
        // of copies.
        if (!issues.empty()) {
            answer_json(response, 400, {{"error", "invalid_input"}, {"issues", issues}});
            return std::nullopt;
        }
        bool has_video = false;
        for (const auto& [key, copy] : variants.items())
            for (const auto& medium : copy["media"]) {
                auto found = library->media.find(medium["mediaId"].get<std::string>());
                // A file must exist, belong to this user and be in the same project. All three
                // failures give the same answer, so it does not tell whether the id exists
                // elsewhere.
                if (found == library->media.end() || found->second.owner != user || found->second.record["projectId"] != project) {
                    answer_error(response, 422, "content_media_unavailable", "A selected file is not in this project.");
                    return std::nullopt;
                }
                // Only files of the shared copy influence the inferred type: a video attached to
                // the "tiktok" copy alone still gives "post".
                if (key == "shared" && found->second.record["mimeType"].get<std::string>().starts_with("video/")) has_video = true;
            }
        // The number comes from the caller: 1 on creation, the current number plus one on a later
        // save. The revision is not stored here; the caller appends it after its remaining checks.
        return json{{"id", "rev_" + core::random_hex(8)},
                    {"number", number},
                    {"internalTitle", title},
                    {"contentType", chosen ? body["contentType"] : json(has_video ? "video" : "post")},
                    {"contentTypeSource", chosen ? "chosen" : "inferred"},
                    {"variants", variants}};
    };

    // A repeat of an earlier save by its retry identity: the same input gets
    // the first answer again, other input 409. True when answered.
    auto replayed = [library](const std::string& user, const json& body, httplib::Response& response) {
        auto mutation = body.value("mutationId", json());
        // A save without a textual mutationId is never treated as a repeat, so sending it twice
        // really performs it twice or runs into the version check.
        if (!mutation.is_string()) return false;
        for (const auto& [id, item] : library->content) {
            // The identity is looked up across all items of this user, not just the one in the
            // path. Reusing it for another item therefore counts as a repeat too, while other
            // users' identities never collide with it.
            if (item.owner != user) continue;
            auto found = item.mutations.find(mutation.get<std::string>());
            if (found == item.mutations.end()) continue;
            // The whole body must match, not just the identity. The stored answer is the record as
            // it was after that save, even if the item has changed since, and it goes out with 200
            // even where the first answer was 201.
            if (found->second.first == body) answer_json(response, 200, found->second.second);
            else answer_error(response, 409, "mutation_reused", "This retry identity was used for different input.");
            return true;
        }
        return false;
    };

    backend.route("GET", "/projects/([^/]+)/content", signed_in([library](const httplib::Request& request, httplib::Response& response,
                                                                         const Captures& captures, const std::string& user) {
        auto limit = library_limit(request, response);
        // The cursor is examined only when the limit was accepted, so at most one of the two
        // writes an error and the single test below covers both.
        auto start = limit ? index_cursor(request, "cursor", response) : std::nullopt;
        if (!start) return;
        // Without the parameter archived items are hidden. A value other than "active" or
        // "archived" matches neither condition below and lists both kinds.
        std::string status = request.has_param("status") ? request.get_param_value("status") : "active";
        // A missing search gives an empty prefix, which every title starts with, so no separate
        // case is needed.
        std::string prefix = library_lower(request.get_param_value("search"));
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < request.get_param_value_count("label"); ++i) labels.push_back(request.get_param_value("label", i));
        // Held until the answer is built, because rows holds pointers into library->content that a
        // concurrent delete would leave dangling.
        std::lock_guard guard(library->lock);
        std::vector<const ContentItem*> rows;
        for (const auto& [id, item] : library->content) {
            const json& r = item.record;
            if (item.owner != user || r["projectId"] != captures[0]) continue;
            bool archived = !r["archivedAt"].is_null();
            if ((status == "active" && archived) || (status == "archived" && !archived)) continue;
            if (!library_lower(r["currentRevision"]["internalTitle"].get<std::string>()).starts_with(prefix)) continue;
            // An item must carry all requested labels, not just one of them; with no label
            // parameter the condition holds for every item.
            if (!std::ranges::all_of(labels, [&](const std::string& l) { return std::ranges::find(r["labels"], json(l)) != r["labels"].end(); }))
                continue;
            rows.push_back(&item);
        }
        // Sorted by descending order value, not by updatedAt, so editing an item does not move it
        // between pages.
        std::ranges::sort(rows, [](const ContentItem* a, const ContentItem* b) { return a->order > b->order; });
        json items = json::array();
        for (std::size_t i = *start; i < rows.size() && i < *start + *limit; ++i) items.push_back(list_item(*rows[i]));
        // With 25 rows and a limit of 10, cursor 10 gives rows 10 to 19 and next "20"; cursor 20
        // gives the last five and null, since 30 is not below 25. An offset beyond the end gives
        // an empty page and null.
        json next = *start + *limit < rows.size() ? json(std::to_string(*start + *limit)) : json(nullptr);
        answer_json(response, 200, {{"items", items}, {"nextCursor", next}});
    }));

    backend.route("POST", "/projects/([^/]+)/content", signed_in([library, revision_of, replayed](
                                                                     const httplib::Request& request, httplib::Response& response,
                                                                     const Captures& captures, const std::string& user) {
        auto body = library_body(request, response);
        if (!body) return;
        // The lock spans the retry check and the insertion, so two identical requests arriving
        // together cannot both create an item.
        std::lock_guard guard(library->lock);
        // This runs before validation, so a repeat gets its first answer even if a file it named
        // has been deleted in the meantime.
        if (replayed(user, *body, response)) return;
        auto revision = revision_of(user, captures[0], *body, 1, response);
        if (!revision) return;
        // The set merges duplicates and puts the labels in alphabetical order; entries that aren't
        // strings are ignored. The limit below therefore counts distinct labels.
        std::set<std::string> sorted;
        for (const auto& l : body->value("labels", json::array()))
            if (l.is_string()) sorted.insert(l.get<std::string>());
        if (sorted.size() > labels_most) return answer_error(response, 409, "content_label_limit", "A post holds at most 20 labels.");
        std::string id = "cnt_" + core::random_hex(8);
        // version rises with saves, label edits, archiving and restoring, while a revision's
        // number rises only with saves. An item that is created and then archived is at version 2
        // but still at revision 1.
        json record = {{"id", id},
                       {"projectId", captures[0]},
                       {"version", 1},
                       {"updatedAt", library_now()},
                       {"archivedAt", nullptr},
                       {"contentType", (*revision)["contentType"]},
                       {"contentTypeSource", (*revision)["contentTypeSource"]},
                       {"currentRevisionId", (*revision)["id"]},
                       {"currentRevision", *revision},
                       {"reviews", json::array()},
                       {"labels", sorted}};
        // The revision is kept twice, as currentRevision in the record and as the first entry of
        // the history; a later save must update both. Impact starts as an empty object, which
        // reads as no jobs and no blockers.
        ContentItem item{user, record, {*revision}, {}, json::object(), ++library->created};
        // Body and record are remembered before anything is answered, so a client that never sees
        // the answer can send the same body again and get this record instead of a second item.
        if (body->contains("mutationId") && (*body)["mutationId"].is_string())
            item.mutations[(*body)["mutationId"].get<std::string>()] = {*body, record};
        library->content[id] = std::move(item);
        answer_change(*library, request, response, 201, record);
    }));

    backend.route("GET", "/content/([^/]+)", signed_in([library, own](const httplib::Request&, httplib::Response& response,
                                                                     const Captures& captures, const std::string& user) {
        std::lock_guard guard(library->lock);
        // On null, own has already written the 404, so there is nothing left to do.
        if (auto* item = own(user, captures[0], response)) answer_json(response, 200, item->record);
    }));

    backend.route("PUT", "/content/([^/]+)", signed_in([library, own, revision_of, replayed, stale](
                                                           const httplib::Request& request, httplib::Response& response,
                                                           const Captures& captures, const std::string& user) {
        auto body = library_body(request, response);
        if (!body) return;
        std::lock_guard guard(library->lock);
        auto* item = own(user, captures[0], response);
        if (!item) return;
        // A retry of a save whose answer was lost carries the version it
        // replaced, which is stale by now: the retry identity decides first.
        if (replayed(user, *body, response)) return;
        // A reference into the stored item: assignments below change the library directly, which
        // is why every refusal has to come before the first of them.
        json& record = item->record;
        // Checked after the retry lookup, so a repeated save still gets its first answer when the
        // item has been archived since.
        if (!record["archivedAt"].is_null()) return answer_error(response, 409, "content_archived", "This content is archived.");
        auto version = library_version(*body);
        // A missing version is treated like an outdated one. If two clients both edit version 4,
        // the first save makes it 5 and the second, still naming 4, gets the conflict with the
        // latest record.
        if (!version || *version != record["version"].get<std::int64_t>()) return stale(response, record);
        auto revision = revision_of(user, record["projectId"].get<std::string>(), *body,
                                    record["currentRevision"]["number"].get<std::int64_t>() + 1, response);
        if (!revision) return;
        // The lock bites only when the save names a different type and history jobs exist; sending
        // the same type again, or none, passes.
        if (body->contains("contentType") && (*body)["contentType"] != record["contentType"] && impact_numbers(*item)["historyJobs"] > 0)
            return stale(response, record, "content_type_locked");
        if (!body->contains("contentType")) {
            // A save without a type keeps the one the post has.
            (*revision)["contentType"] = record["contentType"];
            (*revision)["contentTypeSource"] = record["contentTypeSource"];
        }
        // From here on nothing can refuse the save. Older revisions stay as they are, so reviews
        // and media_usage can still refer to them.
        item->revisions.push_back(*revision);
        record["version"] = *version + 1;
        record["updatedAt"] = library_now();
        // Type, source and revision id are repeated at the top of the record and must stay equal
        // to those of currentRevision. The reviews are kept: they name the old revision id, so the
        // new revision starts unreviewed although reviewRecorded in the list stays true.
        record["contentType"] = (*revision)["contentType"];
        record["contentTypeSource"] = (*revision)["contentTypeSource"];
        record["currentRevisionId"] = (*revision)["id"];
        record["currentRevision"] = *revision;
        // The snapshot is taken after all fields are updated, so a repeat receives the new version
        // number and not the one it replaced.
        if (body->contains("mutationId") && (*body)["mutationId"].is_string())
            item->mutations[(*body)["mutationId"].get<std::string>()] = {*body, record};
        answer_change(*library, request, response, 200, record);
    }));

    backend.route("GET", "/content/([^/]+)/impact", signed_in([library, own](const httplib::Request&, httplib::Response& response,
                                                                            const Captures& captures, const std::string& user) {
        std::lock_guard guard(library->lock);
        auto* item = own(user, captures[0], response);
        if (!item) return;
        // blockers is passed on as the control route stored it, or as an empty array; archiving
        // and deleting refuse while it is not empty.
        answer_json(response, 200, {{"content", item->record}, {"blockers", item->impact.value("blockers", json::array())},
                                    {"publicationImpact", impact_numbers(*item)}});
    }));

    // Both routes share one handler body; archive is captured by value, so each registered handler
    // keeps its own direction after the loop ends.
    for (bool archive : {true, false}) {
        backend.route("POST", archive ? "/content/([^/]+)/archive" : "/content/([^/]+)/restore",
                      signed_in([library, own, stale, archive](const httplib::Request& request, httplib::Response& response,
                                                               const Captures& captures, const std::string& user) {
                          auto body = library_body(request, response);
                          if (!body) return;
                          std::lock_guard guard(library->lock);
                          auto* item = own(user, captures[0], response);
                          if (!item) return;
                          json& record = item->record;
                          auto version = library_version(*body);
                          // The last comparison demands the opposite state: archiving needs a null
                          // archivedAt, restoring needs a set one. Archiving an item that is
                          // already archived thus answers as a version conflict with the latest
                          // record.
                          if (!version || *version != record["version"].get<std::int64_t>() || record["archivedAt"].is_null() != archive)
                              return stale(response, record);
                          // Blockers hold up archiving only; an archived item can be restored
                          // whatever its impact says.
                          if (archive && !item->impact.value("blockers", json::array()).empty())
                              return answer_error(response, 409, "content_dependencies", "Work in progress blocks archiving this content.");
                          record["archivedAt"] = archive ? json(library_now()) : json(nullptr);
                          // The version rises although no revision is added, so a save prepared
                          // before the archiving or restoring no longer matches. updatedAt is left
                          // alone.
                          record["version"] = *version + 1;
                          answer_change(*library, request, response, 200, record);
                      }));
    }

    backend.route("DELETE", "/content/([^/]+)", signed_in([library, own, stale](const httplib::Request& request,
                                                                               httplib::Response& response,
                                                                               const Captures& captures, const std::string& user) {
        auto body = library_body(request, response);
        if (!body) return;
        std::lock_guard guard(library->lock);
        auto* item = own(user, captures[0], response);
        if (!item) return;
        auto version = library_version(*body);
        // There is no test for archivedAt, so active and archived items can both be deleted, given
        // the current version.
        if (!version || *version != item->record["version"].get<std::int64_t>()) return stale(response, item->record);
        // The title serves as a confirmation and must match exactly, including case. A body
        // without it yields null, which never equals a stored title.
        if (body->value("internalTitle", json()) != item->record["currentRevision"]["internalTitle"])
            return answer_error(response, 400, "title_mismatch", "Send the current title to delete this content.");
        if (!item->impact.value("blockers", json::array()).empty())
            return answer_error(response, 409, "content_dependencies", "Related records block deleting this content.");
        // Destroys the item with its revisions, reviews and remembered retry identities, so item
        // must not be used after this line. A repeat of a save that belonged to it is no longer
        // recognised.
        library->content.erase(captures[0]);
        // The entry is removed as it is found, so it spoils one answer only. The deletion stands:
        // sending the same request again then gets a 404 from own.
        if (library->lost_answers.erase({request.method, request.path}) > 0)
            return answer_error(response, 500, "answer_lost", "The change was stored, but its answer was lost.");
        response.status = 204;
    }));

    backend.route("GET", "/content/([^/]+)/revisions", signed_in([library, own](const httplib::Request& request,
                                                                               httplib::Response& response,
                                                                               const Captures& captures, const std::string& user) {
        auto limit = library_limit(request, response);
        if (!limit) return;
        std::lock_guard guard(library->lock);
        auto* item = own(user, captures[0], response);
        if (!item) return;
        // Without the parameter the bound lies above every real revision number, so the listing
        // starts at the newest.
        std::int64_t before = INT64_MAX;
        if (request.has_param("before")) try {
                before = std::stoll(request.get_param_value("before"));
            } catch (...) {
                return answer_error(response, 400, "invalid_cursor", "Unknown cursor.");
            }
        // Newest first; nextBefore is the number of the last one given.
        json items = json::array();
        json next = nullptr;
        // Saves append with rising numbers, so walking backwards gives the newest first. For
        // revisions 1 to 5 and a limit of 2, the pages are 5 and 4 with next "4", then 3 and 2
        // with next "2", then 1 with null.
        for (auto it = item->revisions.rbegin(); it != item->revisions.rend(); ++it) {
            if ((*it)["number"].get<std::int64_t>() >= before) continue;
            // A full page is noticed only when a further older revision turns up, so a page that
            // ends exactly at the oldest one gets null instead of a cursor to an empty page.
            if (items.size() == *limit) {
                next = std::to_string(items.back()["number"].get<std::int64_t>());
                break;
            }
            items.push_back({{"id", (*it)["id"]}, {"number", (*it)["number"]}, {"internalTitle", (*it)["internalTitle"]}});
        }
        answer_json(response, 200, {{"items", items}, {"nextBefore", next}});
    }));

    // The revision of an item named by the path (under the lock), or nothing after a 404.
    auto own_revision = [own](const std::string& user, const Captures& captures, httplib::Response& response)
        -> std::pair<ContentItem*, const json*> {
        auto* item = own(user, captures[0], response);
        if (!item) return {nullptr, nullptr};
        // The search stays within this item, so a revision id of another item is a 404. The
        // returned pointer leads into the revisions vector and would be invalidated by appending
        // to it, hence the need to keep the lock.
        for (const auto& revision : item->revisions)
            if (revision["id"] == captures[1]) return {item, &revision};
        answer_error(response, 404, "not_found", "No such revision.");
        return {nullptr, nullptr};
    };

    backend.route("GET", "/content/([^/]+)/revisions/([^/]+)", signed_in([library, own_revision](
                                                                              const httplib::Request&, httplib::Response& response,
                                                                              const Captures& captures, const std::string& user) {
        std::lock_guard guard(library->lock);
        if (auto [item, revision] = own_revision(user, captures, response); revision) answer_json(response, 200, *revision);
    }));

    auto readiness = [library](const ContentItem& item, const json& revision, const std::string& key) -> json {
        // A copy the revision doesn't have becomes null here, which turns into the variant_missing
        // blocker instead of an error answer.
        json copy = revision["variants"].value(key, json());
        json blockers = json::array();
        if (copy.is_null()) {
            blockers.push_back({{"code", "variant_missing"}, {"message", "This version has no such copy."}});
        } else {
            // Either a text or a file is enough; the copy counts as empty only when it has
            // neither.
            if (copy["body"].get<std::string>().empty() && copy["media"].empty())
                blockers.push_back({{"code", "copy_empty"}, {"message", "Add a caption or media to this copy."}});
            // Files were checked when the revision was saved but can disappear later, so their
            // existence is tested again on each call. Every missing file adds its own blocker.
            for (const auto& medium : copy["media"])
                if (!library->media.contains(medium["mediaId"].get<std::string>()))
                    blockers.push_back({{"code", "media_missing"}, {"message", "A file of this copy no longer exists."}});
        }
        // Reviews are appended in order and the loop runs to the end, so the latest review of this
        // revision and copy wins; null means there is none.
        json review = nullptr;
        for (const auto& r : item.record["reviews"])
            if (r["revisionId"] == revision["id"] && r["variantKey"] == key) review = r;
        // version and dependencyToken are what the client has to send back to the review route.
        // The token is built only for an existing copy, as dependency_token reads it without a
        // check.
        return {{"ready", blockers.empty()},
                {"version", item.record["version"]},
                {"dependencyToken", copy.is_null() ? "" : dependency_token(*library, revision, key)},
                {"internalTitle", revision["internalTitle"]},
                {"copy", copy},
                {"blockers", blockers},
                {"review", review},
                {"revisionNumber", revision["number"]}};
    };

    backend.route("GET", "/content/([^/]+)/revisions/([^/]+)/variants/([^/]+)/readiness",
                  signed_in([library, own_revision, readiness](const httplib::Request&, httplib::Response& response,
                                                               const Captures& captures, const std::string& user) {
                      std::lock_guard guard(library->lock);
                      auto [item, revision] = own_revision(user, captures, response);
                      // A null revision means own_revision has already answered with 404.
                      if (revision) answer_json(response, 200, readiness(*item, *revision, captures[2]));
                  }));

    backend.route("POST", "/content/([^/]+)/revisions/([^/]+)/variants/([^/]+)/review",
                  signed_in([library, own_revision, readiness, stale](const httplib::Request& request, httplib::Response& response,
                                                                      const Captures& captures, const std::string& user) {
                      auto body = library_body(request, response);
                      if (!body) return;
                      std::lock_guard guard(library->lock);
                      auto [item, revision] = own_revision(user, captures, response);
                      if (!revision) return;
                      // Computed afresh under the same lock that covers the storing of the review,
                      // so what is checked here cannot change before the review is recorded.
                      json ready = readiness(*item, *revision, captures[2]);
                      auto version = library_version(*body);
                      if (!version || *version != item->record["version"].get<std::int64_t>()) return stale(response, item->record);
                      // The token catches what the version misses: replacing or deleting a file
                      // does not raise the item's version, but it changes the token the client saw
                      // earlier.
                      if (body->value("dependencyToken", json()) != ready["dependencyToken"])
                          return answer_error(response, 409, "review_dependencies_changed", "The revision or its media changed.");
                      // Both are required: the client's explicit acknowledgement and a copy
                      // without blockers. Leaving out the acknowledgement counts as false.
                      if (body->value("acknowledged", false) != true || !ready["ready"].get<bool>())
                          return answer_error(response, 422, "not_ready", "This copy isn't ready to be marked as checked.");
                      json review = {{"revisionId", captures[1]}, {"variantKey", captures[2]}, {"reviewedAt", library_now()}};
                      // The item's version is not raised, so recording a review does not turn a
                      // save in progress into a conflict. Reviewing again adds another entry, and
                      // readiness shows the last.
                      item->record["reviews"].push_back(review);
                      answer_change(*library, request, response, 200, review);
                  }));

    backend.route("GET", "/projects/([^/]+)/content/labels", signed_in([library](const httplib::Request& request,
                                                                                httplib::Response& response,
                                                                                const Captures& captures, const std::string& user) {
        // The default differs from the content list: without the parameter, labels of archived
        // items are counted too.
        std::string status = request.has_param("status") ? request.get_param_value("status") : "all";
        std::lock_guard guard(library->lock);
        std::map<std::string, int> counts;
        for (const auto& [id, item] : library->content) {
            const json& r = item.record;
            if (item.owner != user || r["projectId"] != captures[0]) continue;
            bool archived = !r["archivedAt"].is_null();
            if ((status == "active" && archived) || (status == "archived" && !archived)) continue;
            // An item's stored labels are distinct, so each count is the number of items that
            // carry the label.
            for (const auto& label : r["labels"]) ++counts[label.get<std::string>()];
        }
        // The most used first; equal counts in label order.
        std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
        // The map already yields labels alphabetically and a stable sort keeps that order among
        // equals: a with 1, b with 3 and c with 1 become b, a, c. A plain sort would not promise
        // this.
        std::ranges::stable_sort(sorted, [](const auto& a, const auto& b) { return a.second > b.second; });
        json items = json::array();
        for (const auto& [label, count] : sorted) items.push_back({{"label", label}, {"count", count}});
        answer_json(response, 200, {{"items", items}});
    }));

    backend.route("POST", "/content/([^/]+)/labels", signed_in([library, own](const httplib::Request& request,
                                                                             httplib::Response& response,
                                                                             const Captures& captures, const std::string& user) {
        auto body = library_body(request, response);
        if (!body) return;
        std::lock_guard guard(library->lock);
        auto* item = own(user, captures[0], response);
        if (!item) return;
        json& record = item->record;
        // Unlike a save, this route asks for no version: additions and removals apply to whatever
        // labels the item has now, so clients editing different labels don't overwrite each other.
        if (!record["archivedAt"].is_null()) return answer_error(response, 409, "content_archived", "This content is archived.");
        std::set<std::string> labels;
        for (const auto& l : record["labels"]) labels.insert(l.get<std::string>());
        for (const auto& l : body->value("add", json::array()))
            if (l.is_string()) labels.insert(l.get<std::string>());
        // Removals run after additions, so a label named in both lists ends up absent. Removing
        // one that isn't there does nothing.
        for (const auto& l : body->value("remove", json::array()))
            if (l.is_string()) labels.erase(l.get<std::string>());
        // The limit applies to the final set: an item with 20 labels may swap one for another in a
        // single request, but adding one alone makes 21 and is refused with the record unchanged.
        if (labels.size() > labels_most)
            return answer_json(response, 409, {{"error", "content_label_limit"}, {"details", {{"latest", record}}}});
        record["labels"] = labels;
        // The version rises even when the labels come out the same, and no revision is added;
        // saves that name the earlier version become stale.
        record["version"] = record["version"].get<std::int64_t>() + 1;
        answer_change(*library, request, response, 200, record);
    }));

    // {contentId, historyJobs?, publicationRequests?, blockers?}: what that
    // item's impact reports from now on.
    backend.route("POST", "/__control/content/impact", [library](const httplib::Request& request, httplib::Response& response,
                                                                 const Captures&) {
        auto body = library_body(request, response);
        if (!body) return;
        std::lock_guard guard(library->lock);
        auto found = library->content.find(body->value("contentId", ""));
        if (found == library->content.end()) return answer_error(response, 404, "not_found", "No such content.");
        // Only the fields sent are replaced, the others keep their earlier values. A positive
        // historyJobs locks the content type, and a non-empty blockers array stops archiving and
        // deleting.
        for (const char* field : {"historyJobs", "publicationRequests", "blockers"})
            if (body->contains(field)) found->second.impact[field] = (*body)[field];
        answer_json(response, 200, found->second.impact);
    });
}

}  // namespace pellora::devbackend
