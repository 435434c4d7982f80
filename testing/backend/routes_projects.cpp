// The projects of each account: versioned records, paged lists with a name
// prefix search, the impact of archiving or deleting one, and the life cycle.
// What depends on a project (content, channels, jobs) is set by tests through
// /__control/projects/impact until those families exist here.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "core/random.hpp"
#include "routes.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// Keeps the projects of all accounts in one locked in-memory world and serves their lists, edits
// and life cycle. A request passes signed_in for the user id; a change of an existing project then
// passes change, which reads the body, locks, finds the project and reads the version before the
// handler runs. Handlers compare that version with the stored one and answer 409 if it differs.
// Dependencies come from a separate impact map. The lookup and the returned function read the same
// world for other callers and take the lock themselves.
struct Project {
    std::string owner;
    json record;  // the ProjectRecord as answered
    std::uint64_t order = 0;  // creation order; lists show the newest first
};

// The mutex guards both maps and the counter. It isn't recursive, so code that runs under it, such
// as a handler wrapped by change, must not call reset, the lookup or the function returned at the
// end.
struct ProjectsWorld {
    std::mutex lock;
    std::map<std::string, Project> projects;  // by id
    std::map<std::string, json> impacts;      // by id: {blockers, related, publicationImpact}
    std::uint64_t created = 0;

    void reset() {
        std::lock_guard guard(lock);
        projects.clear();
        impacts.clear();
        // Numbering restarts together with the emptied map, so the first project after a reset has
        // order 1 again.
        created = 0;
    }
};

std::string now_text() { return iso_time(std::chrono::system_clock::now()); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7F are where char is signed. The byte length stays the same, and web_address
    // depends on that when it cuts the original after a prefix found in the lowered copy.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    // Text of blanks alone has nothing to keep and gives an empty string; past this check
    // find_last_not_of is sure to find a character.
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Length as the interface counts it: UTF-16 code units.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a UTF-8 character and add nothing. A lead byte from
        // 0xF0 up starts a four-byte character, which UTF-16 writes as a surrogate pair, hence the
        // 2. So "é" (C3 A9) gives 1 and an emoji (F0 9F 98 80) gives 2.
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool web_address(std::string_view text) {
    std::string lower = lower_ascii(text);
    std::string_view rest;
    if (lower.starts_with("https://")) rest = std::string_view(text).substr(8);
    else if (lower.starts_with("http://")) rest = std::string_view(text).substr(7);
    else return false;
    auto host_end = rest.find_first_of("/?#");
    auto host = rest.substr(0, host_end);
    return !host.empty() && host.find(' ') == std::string_view::npos;
}

// The editable fields of a body, or the issues found in them.
struct Checked {
    json fields = json::object();
    json issues = json::array();
};

// Builds the five editable fields from the body and gathers the issues instead of stopping at the
// first. A missing or null field counts as empty text, so an edit that leaves out the description
// clears it, and a missing name is an issue. Callers must look at issues before they use fields,
// since a value that failed a length or address check is stored there too.
Checked check_fields(const json& body) {
    Checked out;
    auto issue = [&](const char* field, std::string message) {
        out.issues.push_back({{"path", json::array({field})}, {"message", std::move(message)}});
    };
    for (const char* field : {"name", "description", "audience", "voice", "website"}) {
        auto found = body.find(field);
        std::string value;
        if (found != body.end() && !found->is_null()) {
            if (!found->is_string()) {
                issue(field, "Must be text.");
                // Skips the later checks, so a name of the wrong type gives this one issue and not
                // the one for an empty name as well.
                continue;
            }
            value = found->get<std::string>();
        }
        if (std::string_view(field) == "name") {
            // Trimming comes before the checks, so a name of blanks is refused and the stored name
            // has no outer blanks. The other fields are kept as sent.
            value = trimmed(value);
            if (value.empty()) issue(field, "Enter a project name.");
            else if (utf16_length(value) > 120) issue(field, "Use at most 120 characters.");
        } else if (utf16_length(value) > 2048) {
            issue(field, "Use at most 2048 characters.");
        } else if (std::string_view(field) == "website" && !value.empty() && !web_address(value)) {
            issue(field, "Enter an http or https web address.");
        }
        out.fields[field] = value;
    }
    return out;
}

void answer_issues(httplib::Response& response, const json& issues) {
    answer_json(response, 400, {{"error", "invalid_input"}, {"details", {{"issues", issues}}}});
}

// A 409 carries the stored record so the person can compare.
void answer_stale(httplib::Response& response, const json& latest) {
    answer_json(response, 409, {{"error", "version_conflict"}, {"details", {{"latest", latest}}}});
}

std::optional<json> object_body(const httplib::Request& request, httplib::Response& response) {
    json body = json::parse(request.body, nullptr, false);
    // Malformed text parses to a discarded value, which isn't an object either, so it shares the
    // 400 with arrays and plain values.
    if (body.is_object()) return body;
    answer_error(response, 400, "invalid_input", "The body must be a JSON object.");
    return std::nullopt;
}

std::optional<std::int64_t> version_of(const json& body) {
    auto found = body.find("version");
    // A number written as 2.0 is a float to the parser and counts as missing, as does the text
    // "2".
    if (found == body.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

json impact_of(const ProjectsWorld& world, const std::string& id) {
    auto found = world.impacts.find(id);
    json impact = found != world.impacts.end() ? found->second : json::object();
    // Fills in what wasn't set, so readers find the three keys in the result, and a project
    // without an entry has no blockers.
    return {{"blockers", impact.value("blockers", json::array())},
            {"related", impact.value("related", json::array())},
            {"publicationImpact", impact.value("publicationImpact", json{{"activeJobs", 0}, {"historyJobs", 0}, {"publicationRequests", 0}})}};
}

bool has_dependencies(const json& impact) {
    if (!impact["blockers"].empty()) return true;
    // A related entry counts when its count is above zero, so [{count: 0}] doesn't block.
    // publicationImpact is reported but has no say here.
    return std::ranges::any_of(impact["related"], [](const json& r) { return r.value("count", 0) > 0; });
}

}  // namespace

ProjectArchived add_projects_routes(Backend& backend, const Accounts& accounts, ProjectLookup* lookup) {
    auto world = std::make_shared<ProjectsWorld>();
    backend.on_reset([world] { world->reset(); });

    // Runs the handler with the caller's user id, or answers 401.
    auto signed_in = [accounts](auto handler) {
        return [accounts, handler](const httplib::Request& request, httplib::Response& response, const Captures& captures) {
            auto user = accounts.bearer_user(request);
            if (!user) return answer_error(response, 401, "unauthorized", "Sign in first.");
            handler(request, response, captures, (*user)["id"].get<std::string>());
        };
    };
    // The caller's project named by the path, or nothing after answering 404.
    auto own = [world](const std::string& user, const std::string& id, httplib::Response& response) -> Project* {
        auto found = world->projects.find(id);
        // Someone else's project answers exactly like a missing one. The caller must hold the lock
        // for as long as it uses the returned pointer, which leads into the map.
        if (found == world->projects.end() || found->second.owner != user) {
            answer_error(response, 404, "not_found", "No such project.");
            return nullptr;
        }
        return &found->second;
    };

    // A change of the caller's project named by the path: the JSON body read,
    // the project found and the version the change is based on read, or
    // answered first.
    auto change = [world, own](auto handler) {
        return [world, own, handler](const httplib::Request& request, httplib::Response& response, const Captures& captures,
                                     const std::string& user) {
            auto body = object_body(request, response);
            if (!body) return;
            // The guard stays until the handler returns, so no other request can alter the project
            // between the version comparison and the write. Handlers must not lock again. The body
            // is read before the lock, and a missing project is answered before a missing version.
            std::lock_guard guard(world->lock);
            auto* project = own(user, captures[0], response);
            if (!project) return;
            auto version = version_of(*body);
            if (!version) return answer_issues(response, json::array({{{"path", "version"}, {"message", "Send the version."}}}));
            handler(*body, *project, *version, response);
        };
    };

    backend.route("GET", "/projects", signed_in([world](const httplib::Request& request, httplib::Response& response, const Captures&,
                                                        const std::string& user) {
        std::string status = request.has_param("status") ? request.get_param_value("status") : "active";
        if (status != "active" && status != "archived" && status != "all")
            return answer_error(response, 400, "invalid_input", "Unknown status.");
        // Without a search parameter the prefix is empty, which fits any name, so nothing is
        // filtered out.
        std::string prefix = lower_ascii(trimmed(request.get_param_value("search")));
        int limit = 25;
        if (request.has_param("limit")) {
            try {
                limit = std::stoi(request.get_param_value("limit"));
            } catch (...) {
                // Text that isn't a number becomes 0 and falls into the range check below, with
                // the same 400 as 0 or 101.
                limit = 0;
            }
            if (limit < 1 || limit > 100) return answer_error(response, 400, "invalid_input", "The limit is 1 to 100.");
        }
        std::lock_guard guard(world->lock);
        std::vector<const Project*> rows;
        for (const auto& [id, project] : world->projects) {
            if (project.owner != user) continue;
            bool archived = project.record["archived"].get<bool>();
            if ((status == "active" && archived) || (status == "archived" && !archived)) continue;
            if (!lower_ascii(project.record["name"].get<std::string>()).starts_with(prefix)) continue;
            rows.push_back(&project);
        }
        // The map is ordered by random id, so the rows need this sort before the cursor can mark a
        // place among them.
        std::ranges::sort(rows, [](const Project* a, const Project* b) { return a->order > b->order; });
        // The cursor is the creation number of the last row given.
        std::size_t start = 0;
        // With rows numbered 7, 5 and 3 and a limit of 2, the first page gives 7 and 5 and the
        // cursor "5"; the next request skips the rows numbered 5 or higher and starts at 3.
        // Projects created or deleted between two pages don't shift the position.
        if (request.has_param("cursor")) {
            std::uint64_t after = 0;
            try {
                after = std::stoull(request.get_param_value("cursor"));
            } catch (...) {
                return answer_error(response, 400, "invalid_cursor", "Unknown cursor.");
            }
            while (start < rows.size() && rows[start]->order >= after) ++start;
        }
        json items = json::array();
        std::size_t end = std::min(rows.size(), start + static_cast<std::size_t>(limit));
        for (std::size_t i = start; i < end; ++i) items.push_back(rows[i]->record);
        // If rows remain, end is start plus a limit of at least 1, so end - 1 is a valid index.
        json next = end < rows.size() ? json(std::to_string(rows[end - 1]->order)) : json(nullptr);
        answer_json(response, 200, {{"items", items}, {"nextCursor", next}});
    }));

    backend.route("POST", "/projects", signed_in([world](const httplib::Request& request, httplib::Response& response, const Captures&,
                                                         const std::string& user) {
        auto body = object_body(request, response);
        if (!body) return;
        auto checked = check_fields(*body);
        if (!checked.issues.empty()) return answer_issues(response, checked.issues);
        std::lock_guard guard(world->lock);
        std::string id = "prj_" + core::random_hex(8);
        std::string now = now_text();
        // Without issues the five fields are present, so the record starts from them and gets the
        // server's keys added. A body can't set its own id or version, because check_fields copies
        // just those five.
        json record = checked.fields;
        record["id"] = id;
        record["archived"] = false;
        record["version"] = 1;
        record["createdAt"] = now;
        record["updatedAt"] = now;
        // The owner is stored beside the record, which keeps it out of the answers.
        world->projects[id] = {user, record, ++world->created};
        answer_json(response, 201, record);
    }));

    backend.route("GET", "/projects/([^/]+)", signed_in([world, own](const httplib::Request&, httplib::Response& response,
                                                                    const Captures& captures, const std::string& user) {
        std::lock_guard guard(world->lock);
        if (auto* project = own(user, captures[0], response)) answer_json(response, 200, project->record);
    }));

    backend.route("PUT", "/projects/([^/]+)", signed_in(change([](const json& body, Project& project, std::int64_t version,
                                                                   httplib::Response& response) {
        // An archived project is refused like a stale one even if the version matches, so it must
        // be restored before an edit. This comes before validation: an outdated form gets the 409
        // and not its field issues.
        if (version != project.record["version"].get<std::int64_t>() || project.record["archived"].get<bool>())
            return answer_stale(response, project.record);
        auto checked = check_fields(body);
        if (!checked.issues.empty()) return answer_issues(response, checked.issues);
        // Overwrites the editable fields and leaves id, archived and createdAt as they are.
        project.record.update(checked.fields);
        project.record["version"] = version + 1;
        project.record["updatedAt"] = now_text();
        answer_json(response, 200, project.record);
    })));

    backend.route("GET", "/projects/([^/]+)/impact", signed_in([world, own](const httplib::Request&, httplib::Response& response,
                                                                           const Captures& captures, const std::string& user) {
        std::lock_guard guard(world->lock);
        auto* project = own(user, captures[0], response);
        if (!project) return;
        json impact = impact_of(*world, captures[0]);
        impact["project"] = project->record;
        answer_json(response, 200, impact);
    }));

    // One handler serves both routes; archive is captured by value, so each keeps its own
    // direction.
    for (bool archive : {true, false}) {
        std::string path = archive ? "/projects/([^/]+)/archive" : "/projects/([^/]+)/restore";
        backend.route("POST", path, signed_in(change([world, archive](const json&, Project& project, std::int64_t version,
                                                                     httplib::Response& response) {
            // A project already in the wanted state answers 409 too. Archiving at version 3 gives
            // version 4, and a restore must then send 4.
            if (version != project.record["version"].get<std::int64_t>() || project.record["archived"].get<bool>() == archive)
                return answer_stale(response, project.record);
            // Related records don't stop archiving, though they do stop deleting. Restoring skips
            // the check.
            if (archive && !impact_of(*world, project.record["id"].get<std::string>())["blockers"].empty())
                return answer_error(response, 409, "project_dependencies", "Work in progress blocks archiving this project.");
            project.record["archived"] = archive;
            project.record["version"] = version + 1;
            project.record["updatedAt"] = now_text();
            answer_json(response, 200, project.record);
        })));
    }

    backend.route("DELETE", "/projects/([^/]+)", signed_in(change([world](const json& body, Project& project, std::int64_t version,
                                                                         httplib::Response& response) {
        if (version != project.record["version"].get<std::int64_t>()) return answer_stale(response, project.record);
        auto name = body.find("name");
        // The comparison is exact, including letter case, against the stored name, which was
        // trimmed when it was saved.
        if (name == body.end() || !name->is_string() || *name != project.record["name"])
            return answer_error(response, 400, "name_mismatch", "Type the project's exact name to delete it.");
        // The id is copied because erase destroys the project that the reference leads to; nothing
        // may use project after that.
        std::string id = project.record["id"].get<std::string>();
        if (has_dependencies(impact_of(*world, id)))
            return answer_error(response, 409, "project_dependencies", "Related records block deleting this project.");
        world->projects.erase(id);
        world->impacts.erase(id);
        response.status = 204;
    })));

    // {projectId, blockers?, related?, publicationImpact?}: what the impact of
    // that project reports from now on.
    backend.route("POST", "/__control/projects/impact", [world](const httplib::Request& request, httplib::Response& response,
                                                                const Captures&) {
        auto body = object_body(request, response);
        if (!body) return;
        auto id = body->find("projectId");
        if (id == body->end() || !id->is_string()) return answer_error(response, 400, "bad_request", "projectId");
        std::lock_guard guard(world->lock);
        json& impact = world->impacts[id->get<std::string>()];
        // Fields that aren't sent keep what an earlier call set. The project needn't exist, as the
        // entry is stored under whatever id was given.
        for (const char* field : {"blockers", "related", "publicationImpact"})
            if (body->contains(field)) impact[field] = (*body)[field];
        answer_json(response, 200, impact_of(*world, id->get<std::string>()));
    });

    // A caller may pass null if it doesn't need the lookup. The lookup gives a copy with the owner
    // added, so the result stays usable after the lock is released.
    if (lookup)
        *lookup = [world](const std::string& project_id) -> std::optional<json> {
            std::lock_guard guard(world->lock);
            auto found = world->projects.find(project_id);
            if (found == world->projects.end()) return std::nullopt;
            json record = found->second.record;
            record["owner"] = found->second.owner;
            return record;
        };
    // Tells whether a project is archived at the time of the call; an unknown id gives false.
    return [world](const std::string& project_id) {
        std::lock_guard guard(world->lock);
        auto found = world->projects.find(project_id);
        return found != world->projects.end() && found->second.record["archived"].get<bool>();
    };
}

}  // namespace pellora::devbackend
