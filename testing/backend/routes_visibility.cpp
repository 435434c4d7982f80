// A project's visibility records: its AI answers settings and its saved
// snapshots (AI answers checks and site audits).
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "core/random.hpp"
#include "library.hpp"
#include "routes.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// Everything kept for one project. by_mutation only holds ids of entries in snapshots, and the two
// are filled under the same lock; nothing is removed until a reset drops the whole project.
struct ProjectVisibility {
    json settings;                               // version 0 until first saved
    std::vector<json> snapshots;                 // in the order saved
    std::map<std::string, std::string> by_mutation;  // mutationId → snapshot id
};

struct VisibilityWorld {
    std::mutex lock;
    std::map<std::string, ProjectVisibility> projects;
};

// The settings of a project that never saved any. The first save must therefore send version 0,
// and it is stored as version 1.
json fresh_settings() {
    return {{"version", 0}, {"questions", json::array()}, {"competitors", json::array()}, {"names", json::array()},
            {"updatedAt", nullptr}};
}

// Creates the project's entry on first use, even for a plain read, and fills in the settings so
// that no caller meets a null there. The reference leads into the map, which a reset clears, so
// the caller must hold the lock for as long as it uses it.
ProjectVisibility& visibility_of(VisibilityWorld& world, const std::string& project) {
    auto [it, added] = world.projects.try_emplace(project);
    if (added) it->second.settings = fresh_settings();
    return it->second;
}

// A version-7 UUID: the time in milliseconds first, so ids sort by creation.
std::string uuid_v7() {
    auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // Room for 12 hex digits and the closing zero. The mask keeps the time to 48 bits, which is
    // exactly 12 digits.
    char time[13];
    std::snprintf(time, sizeof time, "%012llx", static_cast<unsigned long long>(ms & 0xFFFFFFFFFFFFull));
    // 19 of these characters are used: 3 after the version digit, 1 to choose the variant and 15
    // for the rest. With the 12 time digits, the 7 and the variant digit that makes the 32 digits
    // of a UUID.
    std::string random = core::random_hex(10);
    const char variants[] = "89ab";
    // The variant digit of a UUID must be 8, 9, a or b, so the character's code modulo 4 picks
    // one: 'c' is 99, which leaves 3 and gives 'b'.
    std::string hex = std::string(time) + "7" + random.substr(0, 3) + variants[random[3] % 4] + random.substr(4, 15);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

// The first 8 bytes of the text's SHA-256 as 16 lowercase hex digits, high half of each byte
// first, so 0x3f becomes "3f". It gives a long set of pages, questions or names a short mark that
// can be compared.
std::string digest16(const std::string& text) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out.push_back(digits[hash[i] >> 4]);
        out.push_back(digits[hash[i] & 15]);
    }
    return out;
}

// ---- checking what is saved ------------------------------------------------

struct Issues {
    // Collects the problems instead of stopping at the first, so one answer can name them all. The
    // order matters: answer_invalid quotes the first entry in its message.
    json list = json::array();
    void add(std::string path, std::string message) { list.push_back({{"path", std::move(path)}, {"message", std::move(message)}}); }
};

// A text field as sent, or "" when it is missing or isn't a text, so that a
// field of the wrong type is refused (or skipped) instead of throwing.
std::string text_at(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both number kinds are needed: the parser stores 5 as unsigned, while a json made from an int in
// code is signed. -1 is refused, and so is 3.0, which is a floating-point value.
bool is_count(const json& value) { return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0); }

// The `at` prefix places the field for the reader: "checks[2]." and "id" give the path
// "checks[2].id". contains must come first, since indexing a const object with a missing key is
// undefined.
void need_text(const json& body, const std::string& key, Issues& issues, const std::string& at = "") {
    if (!body.contains(key) || !body[key].is_string() || body[key].get<std::string>().empty())
        issues.add(at + key, "Give a text.");
}

void need_count(const json& body, const std::string& key, Issues& issues, const std::string& at = "") {
    if (!body.contains(key) || !is_count(body[key])) issues.add(at + key, "Give a whole number of 0 or more.");
}

// Only the list itself is required: it may be empty, and its entries are not looked at here.
void need_list(const json& body, const std::string& key, Issues& issues, const std::string& at = "") {
    if (!body.contains(key) || !body[key].is_array()) issues.add(at + key, "Give a list.");
}

// Checks the fields and that the lists are there, not what is in them. answers_summary therefore
// tests each question, name, assistant and cell before using it.
void check_answers_check(const json& body, Issues& issues) {
    need_text(body, "auditedAt", issues);
    need_text(body, "siteUrl", issues);
    need_count(body, "matchVersion", issues);
    need_count(body, "answered", issues);
    need_count(body, "mentioned", issues);
    // Without the object there is nothing to look for lists in, so the check ends with this one
    // issue instead of seven more.
    if (!body.contains("answers") || !body["answers"].is_object()) return issues.add("answers", "Give the answers object.");
    const json& answers = body["answers"];
    for (const char* key : {"questions", "names", "competitors", "assistants", "cells", "nextSteps", "suggested"})
        need_list(answers, key, issues, "answers.");
}

// Each check and finding of a site audit: what the page counts and shows.
void check_audit_entries(const json& body, Issues& issues) {
    // The condition covers a missing or wrong "checks", for which the loop simply doesn't run. A
    // save has that reported by need_list, while a seeded audit may leave the list out.
    for (std::size_t i = 0; body.contains("checks") && body["checks"].is_array() && i < body["checks"].size(); ++i) {
        const json& check = body["checks"][i];
        std::string at = "checks[" + std::to_string(i) + "].";
        if (!check.is_object()) {
            issues.add("checks[" + std::to_string(i) + "]", "Give {id, score, result, points}.");
            continue;
        }
        need_text(check, "id", issues, at);
        // text_at gives "" for a missing or wrong value, which then fails the comparisons below
        // and is reported like an unknown word.
        std::string score = text_at(check, "score"), result = text_at(check, "result");
        if (score != "seo" && score != "aeo") issues.add(at + "score", "Use seo or aeo.");
        if (result != "pass" && result != "fail") issues.add(at + "result", "Use pass or fail.");
        need_count(check, "points", issues, at);
    }
    if (!body.contains("findings") || !body["findings"].is_array()) return;
    for (std::size_t i = 0; i < body["findings"].size(); ++i) {
        const json& finding = body["findings"][i];
        std::string at = "findings[" + std::to_string(i) + "].";
        if (!finding.is_object()) {
            issues.add("findings[" + std::to_string(i) + "]", "Give {key, kind, title, …}.");
            continue;
        }
        need_text(finding, "key", issues, at);
        need_text(finding, "title", issues, at);
        std::string kind = text_at(finding, "kind");
        if (kind != "check" && kind != "offsite" && kind != "opinion") issues.add(at + "kind", "Use check, offsite or opinion.");
    }
}

// The full check for a saved audit. auditedAt isn't asked for, unlike in an AI answers check,
// because stored_snapshot fills it in.
void check_site_audit(const json& body, Issues& issues) {
    need_text(body, "siteUrl", issues);
    need_count(body, "checklistVersion", issues);
    // The key must be present even when there is no score: null and 100 pass, while 101 and a
    // missing key are issues.
    for (const char* key : {"seoScore", "aeoScore"})
        if (!body.contains(key) || !(body[key].is_null() || (is_count(body[key]) && body[key].get<std::int64_t>() <= 100)))
            issues.add(key, "Give a score from 0 to 100, or null.");
    need_list(body, "checks", issues);
    need_list(body, "findings", issues);
    // The page list is optional, so only a wrong type is an issue; complete_site_audit takes a
    // missing one as empty.
    if (body.contains("pages") && !body["pages"].is_array()) issues.add("pages", "Give a list.");
    check_audit_entries(body, issues);
}

// What the backend adds to a site audit: checks passing and in all per score kind, and the page set.
void complete_site_audit(json& record) {
    // Counted from the checks on each store, replacing whatever passed and total the body sent.
    // Two seo checks of which one passes, and no aeo check, give passed {seo 1, aeo 0} and total
    // {seo 2, aeo 0}.
    json passed = {{"seo", 0}, {"aeo", 0}}, total = {{"seo", 0}, {"aeo", 0}};
    // A seeded audit may have no checks. Indexing then adds a null, which loops no times, and the
    // counts stay 0.
    for (const auto& check : record["checks"]) {
        std::string score = text_at(check, "score");
        if (score != "seo" && score != "aeo") continue;
        total[score] = total[score].get<int>() + 1;
        if (text_at(check, "result") == "pass") passed[score] = passed[score].get<int>() + 1;
    }
    record["passed"] = passed;
    record["total"] = total;
    // A page set sent as a text is kept; otherwise it is worked out from the pages.
    if (!record.contains("pageSet") || !record["pageSet"].is_string()) {
        std::vector<std::string> pages;
        for (const auto& page : record.value("pages", json::array()))
            if (page.is_string()) pages.push_back(page);
        // Sorting makes the digest depend on which pages there are and not on the order they came
        // in. The line break after each page keeps "a", "bc" apart from "ab", "c".
        std::ranges::sort(pages);
        std::string joined;
        for (const auto& page : pages) joined += page + "\n";
        record["pageSet"] = digest16(joined);
    }
}

// The summary an AI answers check is listed with: which sets it asked, and
// per assistant its counted answers and mentions.
json answers_summary(const json& record) {
    const json answers = record.value("answers", json::object());
    std::vector<std::string> questions, names, asked;
    // The id and the text both go into the digest, so rewording a question changes the question
    // set even when its id stays.
    for (const auto& q : answers.value("questions", json::array()))
        if (q.is_object()) questions.push_back(text_at(q, "id") + "\t" + text_at(q, "text"));
    // Names go through library_lower first, so spellings it turns into the same text don't make a
    // different name set.
    for (const auto& name : answers.value("names", json::array()))
        if (name.is_string()) names.push_back(library_lower(name.get<std::string>()));
    json assistants = json::array();
    for (const auto& entry : answers.value("assistants", json::array())) {
        if (!entry.is_object()) continue;
        std::string id = text_at(entry, "id");
        bool was_asked = text_at(entry, "state") == "asked";
        if (was_asked) asked.push_back(id);
        std::uint64_t answered = 0, mentioned = 0;
        // The cells are gone through once per assistant, and those of one that wasn't asked don't
        // count. Three cells of which two are answered and one of these mentions the name give
        // answered 2 and mentioned 1.
        for (const auto& cell : answers.value("cells", json::array())) {
            if (!was_asked || !cell.is_object() || text_at(cell, "assistantId") != id || text_at(cell, "state") != "answered") continue;
            ++answered;
            if (cell.value("mentioned", false) == true) ++mentioned;
        }
        assistants.push_back({{"id", id}, {"state", text_at(entry, "state")}, {"answered", answered}, {"mentioned", mentioned},
                              {"model", entry.value("model", json())}, {"mode", entry.value("mode", json())},
                              {"searched", entry.value("searched", json())}, {"auth", entry.value("auth", json())}});
    }
    // Takes the list by value, so sorting doesn't disturb the caller's. As with the page set, the
    // order sent has no effect on the digest.
    auto joined = [](std::vector<std::string> items) {
        std::ranges::sort(items);
        std::string out;
        for (const auto& item : items) out += item + "\n";
        return out;
    };
    // The assistant set stays readable instead of being digested: asked "b" and "a" give "a,b".
    // Sorting again makes the order sent irrelevant.
    std::ranges::sort(asked);
    std::string assistant_set;
    for (const auto& id : asked) assistant_set += (assistant_set.empty() ? "" : ",") + id;
    return {{"questionSet", digest16(joined(questions))}, {"nameSet", digest16(joined(names))}, {"assistantSet", assistant_set},
            {"questions", questions.size()}, {"assistants", assistants}};
}

// The short form for the list, without the answers, checks, findings and pages that the
// single-snapshot route returns. Fields a seeded snapshot lacks come out as null, so the keys are
// the same for each item of a kind.
json listed(const json& record) {
    json item = {{"id", record["id"]}, {"kind", record["kind"]}, {"auditedAt", record.value("auditedAt", json())},
                 {"createdAt", record["createdAt"]}, {"siteUrl", record.value("siteUrl", json())},
                 {"sessionId", record.value("sessionId", json())}};
    if (record["kind"] == "ai_answers") {
        item["matchVersion"] = record.value("matchVersion", json());
        item["answered"] = record.value("answered", json());
        item["mentioned"] = record.value("mentioned", json());
        item["summary"] = answers_summary(record);
    } else {
        for (const char* key : {"pageSet", "checklistVersion", "seoScore", "aeoScore", "passed", "total"})
            item[key] = record.value(key, json());
    }
    return item;
}

// A snapshot as saved: the body's fields with the backend's own.
json stored_snapshot(json body, const std::string& project) {
    // A usable id is kept, which only seeding relies on: the save route erases the id before it
    // calls this.
    body["id"] = body.contains("id") && body["id"].is_string() ? body["id"] : json(uuid_v7());
    body["projectId"] = project;
    body["createdAt"] = library_now();
    // Together with createdAt above, this makes sure each stored snapshot has a text to be sorted
    // by in the list.
    if (!body.contains("auditedAt") || !body["auditedAt"].is_string()) body["auditedAt"] = body["createdAt"];
    // Must come after the fields are in place, as it counts the body's own checks. Indexing also
    // adds a null "kind" when a seeded snapshot has none, so the const read in `listed` finds the
    // key.
    if (body["kind"] == "site_audit") complete_site_audit(body);
    return body;
}

// Looks at the form only. Whether the version is the current one is decided in the PUT route,
// under the lock.
void check_settings(const json& body, Issues& issues) {
    if (!body.contains("version") || !is_count(body["version"])) issues.add("version", "Give the version you edited.");
    need_list(body, "questions", issues);
    need_list(body, "names", issues);
    need_list(body, "competitors", issues);
    if (body.contains("questions") && body["questions"].is_array())
        for (std::size_t i = 0; i < body["questions"].size(); ++i) {
            const json& q = body["questions"][i];
            // Both must be texts, but an empty id or text passes here, unlike with need_text.
            if (!q.is_object() || !q.contains("id") || !q["id"].is_string() || !q.contains("text") || !q["text"].is_string())
                issues.add("questions[" + std::to_string(i) + "]", "Give {id, text}.");
        }
    for (const char* key : {"names", "competitors"})
        if (body.contains(key) && body[key].is_array())
            for (std::size_t i = 0; i < body[key].size(); ++i)
                if (!body[key][i].is_string()) issues.add(std::string(key) + "[" + std::to_string(i) + "]", "Give a text.");
}

// Call it only with at least one issue, since the message is built from list[0], as in "The
// snapshot can’t be saved: siteUrl: Give a text." The whole list goes along in "issues".
void answer_invalid(httplib::Response& response, const Issues& issues, const std::string& what) {
    answer_json(response, 422, {{"error", "invalid"}, {"message", what + " can’t be saved: " + issues.list[0]["path"].get<std::string>() + ": " +
                                                                     issues.list[0]["message"].get<std::string>()},
                                {"issues", issues.list}});
}

}  // namespace

void add_visibility_routes(Backend& backend, const Accounts& accounts, ProjectLookup projects) {
    auto world = std::make_shared<VisibilityWorld>();
    backend.on_reset([world] {
        std::lock_guard guard(world->lock);
        world->projects.clear();
    });
    // Runs the handler for a project of the signed-in person; 404 for anyone else's.
    auto own = [&accounts, projects](std::function<void(const httplib::Request&, httplib::Response&, const Captures&)> handler) {
        return with_user(accounts, [projects, handler](const httplib::Request& request, httplib::Response& response,
                                                       const Captures& captures, const std::string& user) {
            // A project that doesn't exist and one that belongs to somebody else get the same
            // answer, and the handler doesn't run for either. The handlers below can therefore use
            // captures[0] without checking the owner again.
            auto project = projects(captures[0]);
            if (!project || project->value("owner", "") != user) return answer_error(response, 404, "not_found", "No such project.");
            handler(request, response, captures);
        });
    };

    backend.route("GET", "/projects/([^/]+)/visibility/answers/settings",
                  own([world](const httplib::Request&, httplib::Response& response, const Captures& captures) {
                      std::lock_guard guard(world->lock);
                      answer_json(response, 200, visibility_of(*world, captures[0]).settings);
                  }));
    backend.route("PUT", "/projects/([^/]+)/visibility/answers/settings",
                  own([world](const httplib::Request& request, httplib::Response& response, const Captures& captures) {
                      auto body = library_body(request, response);
                      if (!body) return;
                      Issues issues;
                      check_settings(*body, issues);
                      if (!issues.list.empty()) return answer_invalid(response, issues, "The AI answers settings");
                      std::lock_guard guard(world->lock);
                      json& settings = visibility_of(*world, captures[0]).settings;
                      // A save must name the version it started from. If two windows load version
                      // 3, the first save stores version 4, and the second, still sending 3, gets
                      // 409 with the latest settings instead of overwriting them. Comparing and
                      // storing happen under one lock, so no save can slip in between.
                      if ((*body)["version"] != settings["version"])
                          return answer_json(response, 409, {{"error", "version_conflict"},
                                                             {"message", "The settings changed meanwhile."},
                                                             {"details", {{"latest", settings}}}});
                      // `settings` is a reference, so this replaces what is stored. Only the named
                      // fields are taken over; anything else in the body is dropped.
                      settings = {{"version", settings["version"].get<std::uint64_t>() + 1}, {"questions", (*body)["questions"]},
                                  {"competitors", (*body)["competitors"]}, {"names", (*body)["names"]}, {"updatedAt", library_now()}};
                      answer_json(response, 200, settings);
                  }));

    backend.route("POST", "/projects/([^/]+)/visibility/snapshots",
                  own([world](const httplib::Request& request, httplib::Response& response, const Captures& captures) {
                      auto body = library_body(request, response);
                      if (!body) return;
                      Issues issues;
                      // Both texts are copied out now because the body is moved into the record
                      // further down.
                      std::string kind = text_at(*body, "kind");
                      std::string mutation = text_at(*body, "mutationId");
                      if (mutation.empty() || mutation.size() > 100) issues.add("mutationId", "Give the save’s mutation id.");
                      if (kind == "ai_answers") check_answers_check(*body, issues);
                      else if (kind == "site_audit") check_site_audit(*body, issues);
                      else issues.add("kind", "Use ai_answers or site_audit.");
                      // The issues found so far are held back until the mutation id has been
                      // looked up. Looking up and storing share this lock, so two saves with the
                      // same id arriving together can't both store a snapshot.
                      std::lock_guard guard(world->lock);
                      auto& visibility = visibility_of(*world, captures[0]);
                      // A repeated save answers what the first one stored, whatever it sends now.
                      if (auto known = visibility.by_mutation.find(mutation); !mutation.empty() && known != visibility.by_mutation.end())
                          for (const auto& snapshot : visibility.snapshots)
                              if (snapshot["id"] == known->second) return answer_json(response, 200, snapshot);
                      if (!issues.list.empty()) return answer_invalid(response, issues, "The snapshot");
                      // A client can't choose the id of a snapshot: without one in the body,
                      // stored_snapshot makes a new one.
                      body->erase("id");
                      json record = stored_snapshot(std::move(*body), captures[0]);
                      // Recorded only once the save has passed its checks, so a refused save can
                      // be corrected and sent again with the same mutation id.
                      visibility.by_mutation[mutation] = record["id"];
                      visibility.snapshots.push_back(record);
                      answer_json(response, 201, record);
                  }));

    backend.route("GET", "/projects/([^/]+)/visibility/snapshots",
                  own([world](const httplib::Request& request, httplib::Response& response, const Captures& captures) {
                      auto limit = library_limit(request, response);
                      if (!limit) return;
                      std::string kind = request.get_param_value("kind");
                      if (!kind.empty() && kind != "ai_answers" && kind != "site_audit")
                          return answer_error(response, 400, "invalid_input", "The kind is ai_answers or site_audit.");
                      std::size_t from = 0;
                      if (request.has_param("cursor")) {
                          try {
                              // stoul throws on a text that doesn't start with a number or is too
                              // large, and both become a 400 here.
                              from = std::stoul(request.get_param_value("cursor"));
                          } catch (...) {
                              return answer_error(response, 400, "invalid_input", "That cursor isn’t one this list gave.");
                          }
                      }
                      std::lock_guard guard(world->lock);
                      // Pointers avoid copying whole snapshots just to sort them. They stay good
                      // because the lock is held and nothing is added to the list meanwhile.
                      std::vector<const json*> chosen;
                      for (const auto& snapshot : visibility_of(*world, captures[0]).snapshots)
                          if (kind.empty() || snapshot["kind"] == kind) chosen.push_back(&snapshot);
                      // Newest first: by the time audited, then by id (which holds the save time).
                      std::ranges::sort(chosen, [](const json* a, const json* b) {
                          return std::tie((*a)["auditedAt"], (*a)["id"]) > std::tie((*b)["auditedAt"], (*b)["id"]);
                      });
                      json items = json::array();
                      // A start past the end gives an empty page with no next cursor, not an
                      // error.
                      for (std::size_t i = from; i < chosen.size() && items.size() < *limit; ++i) items.push_back(listed(*chosen[i]));
                      // With 30 snapshots and a limit of 20, the first page answers "20"; the
                      // second holds 10, and as 30 is not below 30 it answers null.
                      std::size_t next = from + items.size();
                      answer_json(response, 200, {{"items", items}, {"nextCursor", next < chosen.size() ? json(std::to_string(next)) : json()}});
                  }));

    backend.route("GET", "/projects/([^/]+)/visibility/snapshots/([^/]+)",
                  own([world](const httplib::Request&, httplib::Response& response, const Captures& captures) {
                      std::lock_guard guard(world->lock);
                      for (const auto& snapshot : visibility_of(*world, captures[0]).snapshots)
                          if (snapshot["id"] == captures[1]) return answer_json(response, 200, snapshot);
                      answer_error(response, 404, "not_found", "No such snapshot.");
                  }));

    // Seeding: {projectId, settings} sets the answers settings as saved
    // (version 1 unless given); {projectId, snapshot} stores a snapshot as
    // given (its id and mutationId kept when it has them).
    backend.route("POST", "/__control/visibility", [world](const httplib::Request& request, httplib::Response& response, const Captures&) {
        auto body = library_body(request, response);
        if (!body) return;
        // Taken as given, without the sign-in and owner lookup that `own` does, so a test can seed
        // an id before the project exists.
        std::string project = text_at(*body, "projectId");
        if (project.empty()) return answer_error(response, 400, "bad_request", "Name the projectId.");
        // A seeded site audit may leave out what a save needs, but its checks
        // and findings are counted and shown, so they must be usable.
        if (body->contains("snapshot") && (*body)["snapshot"].is_object() && text_at((*body)["snapshot"], "kind") == "site_audit") {
            // Answered before anything is stored, so a refused snapshot also leaves the settings
            // sent with it unsaved.
            Issues issues;
            check_audit_entries((*body)["snapshot"], issues);
            if (!issues.list.empty()) return answer_invalid(response, issues, "The snapshot");
        }
        std::lock_guard guard(world->lock);
        auto& visibility = visibility_of(*world, project);
        json answer = json::object();
        if (body->contains("settings") && (*body)["settings"].is_object()) {
            json settings = fresh_settings();
            // Laid over the defaults key by key, so seeding only the questions leaves the names
            // and competitors as empty lists.
            settings.update((*body)["settings"]);
            // Version 0 stands for never saved, so seeded settings start at 1, while a given 5
            // stays 5. The next PUT must send that number.
            if (settings["version"] == 0) settings["version"] = 1;
            settings["updatedAt"] = library_now();
            visibility.settings = settings;
            answer["settings"] = settings;
        }
        if (body->contains("snapshot") && (*body)["snapshot"].is_object()) {
            json record = stored_snapshot((*body)["snapshot"], project);
            // A later save with this mutation id is then treated as repeated and answers the
            // seeded snapshot with 200.
            if (record.contains("mutationId") && record["mutationId"].is_string()) visibility.by_mutation[record["mutationId"]] = record["id"];
            visibility.snapshots.push_back(record);
            answer["snapshot"] = record;
        }
        // Holds only the parts that were stored, with their filled-in fields such as the new id,
        // and is an empty object when neither was sent.
        answer_json(response, 200, answer);
    });
}

}  // namespace pellora::devbackend
