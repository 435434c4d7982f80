// Media and the project's Assets: registration of a file's identity, uploads
// of its bytes checked against that identity (size and SHA-256), the library
// life cycle, usage by saved content, unlisted media and deletion with
// reference checks, and the refusal of such work in an archived project.
// Tests set transfer states through /__control/media and lose answers
// through /__control/lose-answer (see README.md).
#include <algorithm>
#include <cctype>
#include <chrono>

#include <sodium.h>

#include "library.hpp"
#include "routes.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// The limit is inclusive: 64 * 1024 * 1024 = 67108864 bytes passes identity_issue, and one byte
// more is refused.
constexpr std::uint64_t size_limit = 64ull * 1024 * 1024;
// Types are matched exactly, so "image/JPEG" or a type followed by parameters is refused at
// registration. The accepted text is later the Content-Type of the download and the value an
// upload's header is compared with.
const std::set<std::string> accepted_types = {"image/jpeg", "image/png", "image/webp", "video/mp4", "video/webm"};

// The digits must stay lower case: is_sha256 accepts no others, and an upload compares this text
// directly with the registered one.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // The high half of the byte comes first: 0xA7 gives b >> 4 = 10, so 'a', then b & 15 = 7,
        // so '7'. The 32 bytes of the digest become 64 digits.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool is_sha256(const json& value) {
    // The type is tested first because get_ref throws on anything but a string. An absent field
    // reaches this as null and simply fails.
    return value.is_string() && value.get_ref<const std::string&>().size() == 64 &&
           std::ranges::all_of(value.get_ref<const std::string&>(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

// The identity of a registration, or the first issue with it.
std::optional<std::string> identity_issue(const json& body) {
    // Each test protects the next: a const JSON object must not be indexed with an absent key, and
    // get_ref needs a string. The code after this loop, and register_medium, read these fields
    // without testing them again.
    for (const char* field : {"id", "originalName", "mimeType"})
        if (!body.contains(field) || !body[field].is_string() || body[field].get_ref<const std::string&>().empty())
            return std::string("Send ") + field + ".";
    if (!accepted_types.contains(body["mimeType"].get<std::string>())) return "Use a JPEG, PNG, WebP, MP4 or WebM file.";
    // A negative or fractional number is not an unsigned JSON number, so -1 or 1.5 is refused
    // before get could convert it into some other size. Zero is refused too, which lets empty
    // bytes mean "not uploaded" elsewhere.
    if (!body.contains("size") || !body["size"].is_number_unsigned() || body["size"].get<std::uint64_t>() == 0 ||
        body["size"].get<std::uint64_t>() > size_limit)
        return "The size is 1 byte to 64 MiB.";
    if (!is_sha256(body.value("sha256", json()))) return "Send the SHA-256 as 64 lower-case hexadecimal digits.";
    // Nothing returned means that register_medium may read every identity field directly.
    return std::nullopt;
}

// The medium must have its asset part, which is dereferenced here without a test; callers have
// just set it, filtered for it or asked own for it. The two versions are independent: a new asset
// starts with both at 1, an upload moves mediaVersion to 2, and a rename moves version to 2. Asset
// changes must send back version, while uploads compare with mediaVersion.
json asset_record(const Medium& medium) {
    const json& m = medium.record;
    const json& a = *medium.asset;
    json out = {{"id", m["id"]},          {"projectId", m["projectId"]}, {"name", a["name"]},
                {"mimeType", m["mimeType"]}, {"size", m["size"]},         {"sha256", m["sha256"]},
                {"state", m["state"]},       {"archived", a["archived"]}, {"version", a["version"]},
                {"mediaVersion", m["version"]}};
    // These fields exist only in some states, and the record is const here, so each is looked up
    // before it is read.
    for (const char* field : {"failure", "retryAfter"})
        if (m.contains(field)) out[field] = m[field];
    if (a.contains("sessionId")) out["sessionId"] = a["sessionId"];
    return out;
}

// The answer is the stored record plus values worked out at the time of asking, so the usage
// counts are never stored and cannot go stale. Call it under the library's lock, because it reads
// saved content as well as the medium.
json media_record(const Library& library, const Medium& medium) {
    json out = medium.record;
    out["inLibrary"] = medium.asset.has_value();
    // The left side guards the dereference: a medium outside Assets answers false.
    out["libraryArchived"] = medium.asset && (*medium.asset)["archived"].get<bool>();
    json usage = media_usage(library, medium.record["id"].get<std::string>());
    std::set<std::string> posts;
    // References count rows and posts count distinct contents: rows with the content ids a, a and
    // b give 3 references and 2 posts.
    for (const auto& row : usage) posts.insert(row["contentId"].get<std::string>());
    out["references"] = usage.size();
    out["posts"] = posts.size();
    return out;
}

// A paged list of rows already in order; the cursor is the index of the next row.
json page_of(const json& rows, const httplib::Request& request, std::size_t limit) {
    // With 60 rows and a limit of 25, the first page holds rows 0 to 24 and answers "25", the next
    // answers "50", and the last holds rows 50 to 59 and answers null, since 50 + 25 is not below
    // 60. A cursor is a position and not a row's id, so rows added or removed between two requests
    // shift the later pages.
    std::size_t start = 0;
    if (request.has_param("cursor")) {
        try {
            start = std::stoul(request.get_param_value("cursor"));
        } catch (...) {
            // An unreadable cursor is treated as the end of the list: an empty page with a null
            // cursor, not an error.
            start = rows.size();
        }
    }
    json items = json::array();
    for (std::size_t i = start; i < rows.size() && i < start + limit; ++i) items.push_back(rows[i]);
    json next = start + limit < rows.size() ? json(std::to_string(start + limit)) : json(nullptr);
    return {{"items", items}, {"nextCursor", next}};
}

bool transfer_blocked(const json& record) {
    // A transfer blocks only while it has a retryAfter; without one, or in another state, uploads
    // go ahead.
    if (record["state"] != "transferring" || !record.contains("retryAfter")) return false;
    // The times are compared as text, which gives the order in time only while both use the same
    // ISO layout and zone as library_now. Once the moment has passed, the medium accepts uploads
    // again although its state still says transferring.
    return record["retryAfter"].get<std::string>() > library_now();
}

}  // namespace

// Records take createdAt from this, and transfer_blocked compares it as text, so a change of
// format must keep text order equal to time order.
std::string library_now() { return iso_time(std::chrono::system_clock::now()); }

std::string library_lower(std::string text) {
    // tolower is undefined for negative values, so each byte is passed as unsigned char. The work
    // goes byte by byte, so letters of several UTF-8 bytes are not folded as letters.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string library_trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks must leave here, because substr throws when it starts at npos.
    if (first == std::string_view::npos) return {};
    // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::size_t library_code_points(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each code point counts
    // once by its first byte. For "é", bytes C3 A9, C3 & C0 is C0 and counts, while A9 & C0 is 80
    // and does not. A separate combining mark counts as one more.
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

RouteHandler with_user(const Accounts& accounts,
                       std::function<void(const httplib::Request&, httplib::Response&, const Captures&, const std::string&)> handler) {
    // The accounts are captured by copy and the handler is moved in, because the route outlives
    // this call.
    return [accounts, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response,
                                                    const Captures& captures) {
        auto user = accounts.bearer_user(request);
        // Without a user the handler never runs, so handlers can rely on the user id they are
        // given.
        if (!user) return answer_error(response, 401, "unauthorized", "Sign in first.");
        handler(request, response, captures, (*user)["id"].get<std::string>());
    };
}

std::optional<json> library_body(const httplib::Request& request, httplib::Response& response) {
    // With exceptions switched off, malformed text parses to a discarded value, which is no object
    // either. Broken JSON, an empty body, an array and a bare number all take the same 400.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_object()) return body;
    answer_error(response, 400, "invalid_input", "The body must be a JSON object.");
    // Nothing returned means the response is already written, so the caller must only return.
    return std::nullopt;
}

std::optional<std::int64_t> library_version(const json& body) {
    auto found = body.find("version");
    // A version sent as the text "2" counts as missing. Callers treat a missing version like a
    // stale one and answer 409 with the stored state.
    if (found == body.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

std::optional<std::size_t> library_limit(const httplib::Request& request, httplib::Response& response) {
    if (!request.has_param("limit")) return 25;
    // Zero is outside the accepted range, so text that stoi rejects, such as "abc" or a number too
    // large for int, leaves the value at 0 and ends in the 400 below.
    int limit = 0;
    try {
        limit = std::stoi(request.get_param_value("limit"));
    } catch (...) {
    }
    if (limit >= 1 && limit <= 100) return static_cast<std::size_t>(limit);
    answer_error(response, 400, "invalid_input", "The limit is 1 to 100.");
    return std::nullopt;
}

void answer_change(Library& library, const httplib::Request& request, httplib::Response& response, int status,
                   const json& body) {
    // Call this only after the change is stored and with the lock still held, since lost_answers
    // is shared. erase both tests and removes the entry, so one request loses its answer and a
    // retry is answered normally. Requests refused earlier do not come through here and leave the
    // entry waiting. The path is compared in full, with its real ids and not the route's pattern.
    if (library.lost_answers.erase({request.method, request.path}) > 0)
        return answer_error(response, 500, "answer_lost", "The change was stored, but its answer was lost.");
    answer_json(response, status, body);
}

void add_media_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<Library> library,
                      ProjectArchived project_archived) {
    // Handlers and helpers below capture the shared library pointer by value, which keeps the
    // library alive as long as the routes exist.
    auto signed_in = [accounts](auto handler) { return with_user(accounts, handler); };
    // Importing, transferring or changing media of an archived project is
    // refused until the project is restored.
    auto refused_archived = [project_archived](const json& project_id, httplib::Response& response) {
        // True means the 409 is already written and the caller must stop. The parameter is JSON so
        // that both a path capture and a record's projectId can be passed.
        if (!project_id.is_string() || !project_archived(project_id.get<std::string>())) return false;
        answer_error(response, 409, "project_archived", "The project is archived.");
        return true;
    };
    // The caller's medium named by the path (under the lock), or nothing after a 404.
    auto own = [library](const std::string& user, const std::string& id, httplib::Response& response,
                         bool asset = false) -> Medium* {
        auto found = library->media.find(id);
        // Someone else's medium gets the same 404 as an absent one, so the answer does not reveal
        // that the id is in use. With asset set, a medium that is not in Assets is also reported
        // as absent.
        if (found == library->media.end() || found->second.owner != user || (asset && !found->second.asset)) {
            answer_error(response, 404, "not_found", asset ? "No such asset." : "No such media.");
            return nullptr;
        }
        // The pointer leads into the map itself: it is good only while the lock is held and until
        // the medium is erased.
        return &found->second;
    };

    // Registration of a medium: the same registration again answers the
    // stored medium, another one under the same id is refused.
    auto register_medium = [library](const std::string& user, const std::string& project, const json& body,
                                     httplib::Response& response) -> Medium* {
        // This must come first, because everything below reads the identity fields without testing
        // them.
        if (auto issue = identity_issue(body)) {
            answer_json(response, 400, {{"error", "invalid_input"}, {"message", *issue}});
            return nullptr;
        }
        std::string id = body["id"].get<std::string>();
        if (auto found = library->media.find(id); found != library->media.end()) {
            const json& r = found->second.record;
            // The original name is not part of the comparison: a repeat with another name still
            // counts as the same file, and the stored name stays. The owner is compared, so an id
            // taken by another user is refused.
            bool same = found->second.owner == user && r["projectId"] == project && r["sha256"] == body["sha256"] &&
                        r["size"] == body["size"] && r["mimeType"] == body["mimeType"];
            if (same) return &found->second;
            answer_error(response, 409, "media_exists", "Another file is registered under this id.");
            return nullptr;
        }
        std::string now = library_now();
        json record = {{"id", id},           {"projectId", project},           {"originalName", body["originalName"]},
                       {"mimeType", body["mimeType"]}, {"size", body["size"]}, {"sha256", body["sha256"]},
                       {"state", "local_only"},       {"version", 1},          {"createdAt", now}};
        // A new medium has no bytes and no asset part. The rising creation number gives lists a
        // firm order even when two records share the same createdAt.
        return &(library->media[id] = Medium{user, std::move(record), std::nullopt, {}, ++library->created});
    };

    auto valid_name = [](const json& name) {
        // The length is measured after trimming and in code points, so 120 accented letters pass
        // although they take more than 120 bytes. Callers pass null for an absent name, which
        // fails the first test.
        return name.is_string() && !library_trimmed(name.get<std::string>()).empty() && library_code_points(library_trimmed(name.get<std::string>())) <= 120;
    };

    backend.route("POST", "/projects/([^/]+)/media", signed_in([library, register_medium, refused_archived](const httplib::Request& request,
                                                                                         httplib::Response& response,
                                                                                         const Captures& captures,
                                                                                         const std::string& user) {
        auto body = library_body(request, response);
        if (!body) return;
        if (refused_archived(captures[0], response)) return;
        std::lock_guard guard(library->lock);
        // When nothing comes back, register_medium has already written the refusal. A repeated
        // registration also answers 201, so a client that lost the first answer can send it again
        // and get the stored medium.
        if (auto* medium = register_medium(user, captures[0], *body, response))
            answer_change(*library, request, response, 201, media_record(*library, *medium));
    }));

    backend.route("POST", "/projects/([^/]+)/assets", signed_in([library, register_medium, valid_name, refused_archived](
                                                                     const httplib::Request& request, httplib::Response& response,
                                                                     const Captures& captures, const std::string& user) {
        auto body = library_body(request, response);
        if (!body) return;
        // The name is checked before anything is registered; otherwise a bad name would leave
        // behind a medium without its asset.
        if (!valid_name(body->value("name", json()))) return answer_error(response, 400, "invalid_input", "Use an asset name of 1–120 characters.");
        if (refused_archived(captures[0], response)) return;
        std::lock_guard guard(library->lock);
        // A missing id is not refused here; the identity check in register_medium reports it.
        std::string id = body->value("id", "");
        // A repeated registration of an asset is refused; the caller reads it back.
        if (auto found = library->media.find(id); found != library->media.end() && found->second.asset)
            return answer_error(response, 409, "asset_exists", "This asset is already registered.");
        // If the same file is already registered but not in Assets, this returns that medium, so
        // its bytes, state and media version are kept and it only gains an asset part.
        auto* medium = register_medium(user, captures[0], *body, response);
        if (!medium) return;
        medium->asset = json{{"name", library_trimmed((*body)["name"].get<std::string>())}, {"archived", false}, {"version", 1}};
        // The session id is optional, and a value that is not a string is dropped without an
        // error.
        if (body->contains("sessionId") && (*body)["sessionId"].is_string()) (*medium->asset)["sessionId"] = (*body)["sessionId"];
        answer_change(*library, request, response, 201, asset_record(*medium));
    }));

    backend.route("POST", "/projects/([^/]+)/assets/([^/]+)", signed_in([library, own, valid_name, refused_archived](
                                                                            const httplib::Request& request, httplib::Response& response,
                                                                            const Captures& captures, const std::string& user) {
        auto body = library_body(request, response);
        if (!body) return;
        if (!valid_name(body->value("name", json()))) return answer_error(response, 400, "invalid_input", "Use an asset name of 1–120 characters.");
        std::lock_guard guard(library->lock);
        auto* medium = own(user, captures[1], response);
        if (!medium) return;
        // The medium must belong to the project in the path; the caller's own file from another
        // project is reported as not found.
        if (medium->record["projectId"] != captures[0]) return answer_error(response, 404, "not_found", "No such media in this project.");
        if (refused_archived(captures[0], response)) return;
        if (medium->asset) return answer_error(response, 409, "asset_exists", "This file is already in Assets.");
        // Only the asset part is added. The record and bytes stay as they are, so an uploaded file
        // needs no second upload.
        medium->asset = json{{"name", library_trimmed((*body)["name"].get<std::string>())}, {"archived", false}, {"version", 1}};
        answer_change(*library, request, response, 201, asset_record(*medium));
    }));

    backend.route("GET", "/projects/([^/]+)/assets", signed_in([library](const httplib::Request& request, httplib::Response& response,
                                                                        const Captures& captures, const std::string& user) {
        auto limit = library_limit(request, response);
        if (!limit) return;
        // Any value other than "active" or "archived" matches neither filter below and lists both
        // kinds.
        std::string status = request.has_param("status") ? request.get_param_value("status") : "active";
        // The search matches the start of the name without regard to case: "sum" finds "Summer"
        // but not "Late summer". Without the parameter the prefix is empty and every name matches.
        std::string prefix = library_lower(library_trimmed(request.get_param_value("search")));
        std::lock_guard guard(library->lock);
        // The rows point into the map, so the lock has to be held until the records are built.
        std::vector<const Medium*> rows;
        for (const auto& [id, medium] : library->media) {
            if (medium.owner != user || medium.record["projectId"] != captures[0] || !medium.asset) continue;
            bool archived = (*medium.asset)["archived"].get<bool>();
            if ((status == "active" && archived) || (status == "archived" && !archived)) continue;
            if (!library_lower((*medium.asset)["name"].get<std::string>()).starts_with(prefix)) continue;
            rows.push_back(&medium);
        }
        // The highest creation number comes first, so the newest asset leads the list.
        std::ranges::sort(rows, [](const Medium* a, const Medium* b) { return a->order > b->order; });
        json records = json::array();
        for (const auto* medium : rows) records.push_back(asset_record(*medium));
        // The page is cut after filtering and sorting, so a cursor counts matching rows only. A
        // client must repeat the same status and search with it.
        answer_json(response, 200, page_of(records, request, *limit));
    }));

    backend.route("GET", "/assets/([^/]+)", signed_in([library, own](const httplib::Request&, httplib::Response& response,
                                                                    const Captures& captures, const std::string& user) {
        std::lock_guard guard(library->lock);
        if (auto* medium = own(user, captures[0], response, true)) answer_json(response, 200, asset_record(*medium));
    }));

    // A change of the caller's asset: body, asset and version read first;
    // a stale version answers 409 with the stored asset.
    auto asset_change = [library, own, refused_archived](auto handler) {
        // The inner handler runs with the lock held, the asset present, the project not archived
        // and the version matched. It still has to raise the asset's version itself, or two
        // clients holding the same version could both succeed.
        return [library, own, refused_archived, handler](const httplib::Request& request, httplib::Response& response, const Captures& captures,
                                       const std::string& user) {
            auto body = library_body(request, response);
            if (!body) return;
            std::lock_guard guard(library->lock);
            auto* medium = own(user, captures[0], response, true);
            if (!medium || refused_archived(medium->record["projectId"], response)) return;
            auto version = library_version(*body);
            // With version 3 stored, a request sending 2 gets the 409 and can take version 3 and
            // the current fields from the answer. A request without a version gets the same
            // answer.
            if (!version || *version != (*medium->asset)["version"].get<std::int64_t>())
                return answer_json(response, 409, {{"error", "version_conflict"}, {"details", {{"latest", asset_record(*medium)}}}});
            handler(request, response, *body, *medium);
        };
    };

    backend.route("PUT", "/assets/([^/]+)", signed_in(asset_change([library, valid_name](const httplib::Request& request,
                                                                                          httplib::Response& response,
                                                                                          const json& body, Medium& medium) {
        // The version was compared before this, so a stale client hears of the conflict first,
        // even if its name is bad too.
        if (!valid_name(body.value("name", json()))) return answer_error(response, 400, "invalid_input", "Use an asset name of 1–120 characters.");
        (*medium.asset)["name"] = body["name"];
        (*medium.asset)["version"] = (*medium.asset)["version"].get<std::int64_t>() + 1;
        // Only the asset's version has moved; the media version, which uploads check, is
        // unchanged.
        answer_change(*library, request, response, 200, asset_record(medium));
    })));

    for (bool archive : {true, false}) {
        // Archiving an asset that is already archived is not an error, but it raises the version
        // again, so the client must take the new version from the answer. The same holds for
        // restoring.
        backend.route("POST", archive ? "/assets/([^/]+)/archive" : "/assets/([^/]+)/restore",
                      signed_in(asset_change([library, archive](const httplib::Request& request, httplib::Response& response,
                                                                const json&, Medium& medium) {
                          (*medium.asset)["archived"] = archive;
                          (*medium.asset)["version"] = (*medium.asset)["version"].get<std::int64_t>() + 1;
                          answer_change(*library, request, response, 200, asset_record(medium));
                      })));
    }

    backend.route("DELETE", "/assets/([^/]+)", signed_in(asset_change([library](const httplib::Request& request,
                                                                                 httplib::Response& response, const json& body,
                                                                                 Medium& medium) {
        // The comparison is exact, including case and blanks. A missing name is read as null,
        // which never equals the stored text.
        if (body.value("name", json()) != (*medium.asset)["name"])
            return answer_error(response, 400, "name_mismatch", "Type the asset's exact name to delete it.");
        // The id is copied out because the erase below destroys the record it comes from.
        std::string id = medium.record["id"].get<std::string>();
        if (!media_usage(*library, id).empty())
            return answer_error(response, 409, "asset_referenced", "Saved content still references this asset.");
        // This must be read before the erase, after which medium refers to an object that no
        // longer exists.
        bool uploaded = !medium.bytes.empty();
        // The whole medium goes: record, bytes and asset part. The id is then free, and a later
        // registration under it starts again at version 1.
        library->media.erase(id);
        answer_change(*library, request, response, 200, {{"cleanupPending", uploaded}});
    })));

    backend.route("GET", "/assets/([^/]+)/impact", signed_in([library, own](const httplib::Request&, httplib::Response& response,
                                                                           const Captures& captures, const std::string& user) {
        std::lock_guard guard(library->lock);
        auto* medium = own(user, captures[0], response, true);
        if (!medium) return;
        // This only reports what a deletion would run into. The DELETE route makes the same usage
        // check itself, so content saved in between still blocks it.
        json usage = media_usage(*library, captures[0]);
        json blockers = json::array();
        if (!usage.empty())
            blockers.push_back({{"code", "asset_referenced"},
                                {"message", "Saved revisions still use this file. Delete or detach them first."}});
        json first = json::array();
        // The first 25 rows are copied here, and the cursor "25" is the index at which GET
        // /media/{id}/usage continues. With 26 references the answer has 25 rows and "25"; with
        // exactly 25 it has all of them and null.
        for (std::size_t i = 0; i < usage.size() && i < 25; ++i) first.push_back(usage[i]);
        answer_json(response, 200, {{"asset", asset_record(*medium)}, {"references", usage.size()}, {"blockers", blockers},
                                    {"usage", {{"items", first}, {"nextCursor", usage.size() > 25 ? json("25") : json(nullptr)}}}});
    }));

    backend.route("GET", "/media/([^/]+)", signed_in([library, own](const httplib::Request&, httplib::Response& response,
                                                                   const Captures& captures, const std::string& user) {
        std::lock_guard guard(library->lock);
        // This serves media inside and outside Assets alike; inLibrary in the answer tells them
        // apart.
        if (auto* medium = own(user, captures[0], response)) answer_json(response, 200, media_record(*library, *medium));
    }));

    backend.route("GET", "/media/([^/]+)/usage", signed_in([library, own](const httplib::Request& request, httplib::Response& response,
                                                                         const Captures& captures, const std::string& user) {
        auto limit = library_limit(request, response);
        if (!limit) return;
        std::lock_guard guard(library->lock);
        // The pointer from own serves only as the ownership check; without it, or its 404, usage
        // would be listed for anyone's id.
        if (own(user, captures[0], response)) answer_json(response, 200, page_of(media_usage(*library, captures[0]), request, *limit));
    }));

    backend.route("GET", "/media/([^/]+)/file", signed_in([library, own](const httplib::Request&, httplib::Response& response,
                                                                        const Captures& captures, const std::string& user) {
        std::lock_guard guard(library->lock);
        auto* medium = own(user, captures[0], response);
        if (!medium) return;
        // The test is on the bytes and not on the state, because the control route can set a state
        // without any bytes being stored. A registered size is at least 1, so empty bytes cannot
        // be a real file.
        if (medium->bytes.empty()) return answer_error(response, 404, "not_uploaded", "This file has not been uploaded.");
        response.status = 200;
        response.set_content(medium->bytes, medium->record["mimeType"].get<std::string>());
    }));

    // Uploads of the asset file and of a publication copy: the bytes must be
    // the registered file, and a transfer running elsewhere is never overwritten.
    for (const char* kind : {"file", "publication-file"}) {
        // Both paths run the same code and write the same bytes and record, so an upload through
        // either raises the version the other one sees.
        backend.route("PUT", std::string("/media/([^/]+)/") + kind,
                      signed_in([library, own, refused_archived](const httplib::Request& request, httplib::Response& response,
                                                                 const Captures& captures, const std::string& user) {
                          std::lock_guard guard(library->lock);
                          auto* medium = own(user, captures[0], response);
                          if (!medium || refused_archived(medium->record["projectId"], response)) return;
                          json& record = medium->record;
                          // Without a version the upload replaces whatever version is current.
                          std::int64_t version = record["version"].get<std::int64_t>();
                          if (request.has_param("version")) try {
                                  version = std::stoll(request.get_param_value("version"));
                              } catch (...) {
                                  // Versions start at 1 and rise, so -1 never matches: an
                                  // unreadable version ends as a conflict and is not taken as
                                  // absent.
                                  version = -1;
                              }
                          // All refusals come before the first write, so a refused upload leaves
                          // the earlier bytes, state and version untouched.
                          if (medium->asset && (*medium->asset)["archived"].get<bool>())
                              return answer_error(response, 409, "asset_archived", "This asset is archived.");
                          // This stands before the version check, so during a running transfer
                          // even an upload with the right version, or with none, is turned away.
                          if (transfer_blocked(record))
                              return answer_error(response, 409, "transfer_active", "A transfer of this file is running.");
                          if (version != record["version"].get<std::int64_t>())
                              return answer_json(response, 409, {{"error", "version_conflict"}, {"details", {{"latest", record}}}});
                          std::string type = request.get_header_value("Content-Type");
                          // Three forms pass: no header, the general application/octet-stream, or
                          // exactly the registered type. For a medium registered as image/png,
                          // image/jpeg is refused.
                          if (!type.empty() && type != "application/octet-stream" && type != record["mimeType"].get<std::string>())
                              return answer_error(response, 422, "file_mismatch", "The file’s type doesn’t match its registration.");
                          // The size is compared first, so a body of the wrong length is refused
                          // without being hashed.
                          if (request.body.size() != record["size"].get<std::uint64_t>() || sha256_hex(request.body) != record["sha256"])
                              return answer_error(response, 422, "file_mismatch", "The file’s bytes don’t match their registration.");
                          medium->bytes = request.body;
                          record["state"] = "accessible";
                          // Here version equals the stored one, so this is a plain step up, from 1
                          // to 2 for a first upload. Sending version=1 again then conflicts, while
                          // an upload without a version is stored once more as 3.
                          record["version"] = version + 1;
                          // What an earlier transfer left behind is removed, so an accessible file
                          // does not still show a failure or a time to wait for.
                          record.erase("failure");
                          record.erase("retryAfter");
                          answer_change(*library, request, response, 200, media_record(*library, *medium));
                      }));
    }

    backend.route("GET", "/projects/([^/]+)/media/unlisted", signed_in([library](const httplib::Request& request,
                                                                                httplib::Response& response,
                                                                                const Captures& captures, const std::string& user) {
        auto limit = library_limit(request, response);
        if (!limit) return;
        std::lock_guard guard(library->lock);
        std::vector<const Medium*> rows;
        // Unlisted means registered in this project but without an asset part; adding the medium
        // to Assets takes it off this list.
        for (const auto& [id, medium] : library->media)
            if (medium.owner == user && medium.record["projectId"] == captures[0] && !medium.asset) rows.push_back(&medium);
        std::ranges::sort(rows, [](const Medium* a, const Medium* b) { return a->order > b->order; });
        json records = json::array();
        for (const auto* medium : rows) records.push_back(media_record(*library, *medium));
        answer_json(response, 200, page_of(records, request, *limit));
    }));

    backend.route("DELETE", "/media/([^/]+)", signed_in([library, own, refused_archived](const httplib::Request& request,
                                                                                        httplib::Response& response,
                                                                                        const Captures& captures,
                                                                                        const std::string& user) {
        auto body = library_body(request, response);
        if (!body) return;
        std::lock_guard guard(library->lock);
        auto* medium = own(user, captures[0], response);
        if (!medium || refused_archived(medium->record["projectId"], response)) return;
        // A medium in Assets must be deleted through the asset route, which also asks for the
        // exact name.
        if (medium->asset) return answer_error(response, 409, "media_is_library_asset", "This media is in Assets.");
        auto version = library_version(*body);
        // The version here is the record's own and not an asset's, so an upload since the client
        // last read the medium makes the deletion conflict.
        if (!version || *version != medium->record["version"].get<std::int64_t>())
            return answer_json(response, 409, {{"error", "version_conflict"}, {"details", {{"latest", medium->record}}}});
        if (!media_usage(*library, captures[0]).empty())
            return answer_error(response, 409, "media_referenced", "Saved content still references this media.");
        // Read before the erase, which destroys the medium.
        bool uploaded = !medium->bytes.empty();
        library->media.erase(captures[0]);
        answer_change(*library, request, response, 200, {{"cleanupPending", uploaded}});
    }));

    // {id, state?, failure?, retryAfter?, width?, height?, durationMs?}: sets
    // those fields of a medium (null removes one).
    backend.route("POST", "/__control/media", [library](const httplib::Request& request, httplib::Response& response,
                                                        const Captures&) {
        auto body = library_body(request, response);
        if (!body) return;
        std::lock_guard guard(library->lock);
        auto found = library->media.find(body->value("id", ""));
        if (found == library->media.end()) return answer_error(response, 404, "not_found", "No such media.");
        // Only these fields can be changed. The identity and the version stay as they are, so a
        // version a client already holds remains current. Setting state to "transferring" with a
        // retryAfter in the future makes uploads answer transfer_active until that time.
        for (const char* field : {"state", "failure", "retryAfter", "width", "height", "durationMs"}) {
            if (!body->contains(field)) continue;
            if ((*body)[field].is_null()) found->second.record.erase(field);
            else found->second.record[field] = (*body)[field];
        }
        answer_json(response, 200, media_record(*library, found->second));
    });

    // {method, path}: the next such request is stored and answered 500.
    backend.route("POST", "/__control/lose-answer", [library](const httplib::Request& request, httplib::Response& response,
                                                              const Captures&) {
        auto body = library_body(request, response);
        if (!body) return;
        std::lock_guard guard(library->lock);
        // The entry waits until answer_change meets a stored change with exactly this method and
        // path. Only routes that finish through answer_change can lose their answer, so an entry
        // for a GET here has no effect.
        library->lost_answers.insert({body->value("method", ""), body->value("path", "")});
        answer_json(response, 200, json::object());
    });
}

}  // namespace pellora::devbackend
