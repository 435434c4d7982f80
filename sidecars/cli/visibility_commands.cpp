// The visibility commands of the backend command line: saving a site audit
// and reading the project's saved snapshots. AI answers checks are saved by
// the desktop app (from the answers it kept), never from here.
#include <fmt/format.h>

#include "commands.hpp"
#include "sessions/panel/named_files.hpp"
#include "sessions/panel/session_cli.hpp"

using nlohmann::json;
using pellora::sessions::answer_member;

namespace pellora::cli {
namespace {

// 33554432 bytes; a file of exactly this size still passes the check in read_json_input.
constexpr std::uint64_t max_input_bytes = 32 * 1024 * 1024;

// Guards get(), which throws on a value that isn't a string; a missing or mistyped member prints
// as nothing.
std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Strings are taken out directly because dump() would put quotes around them; a number such as 82
// prints as 82, and null as a dash.
std::string shown(const json& value) { return value.is_null() ? "–" : value.is_string() ? value.get<std::string>() : value.dump(); }

// A JSON file an agent names, relative to the working folder: a regular
// file of at most 32 MiB, read as the in-session command reads a session's
// files (no link followed inside the session folder).
std::expected<json, json> read_json_input(const Surroundings& around, const std::string& name, const std::string& label) {
    auto read = sessions::read_named_file(sessions::NamedFilePlace::from(around.cwd, around.env), name, max_input_bytes);
    if (!read) {
        // Prefers the wording made for refusals of named files and falls back to the plain error
        // message.
        std::string problem = sessions::named_file_refusal(read.error()).value_or(read.error().message());
        return std::unexpected(usage(fmt::format("{} {} can’t be read: {}.", label, name, problem)));
    }
    if (read->kind != platform::BeneathFile::Kind::Regular || read->size > max_input_bytes)
        return std::unexpected(usage(fmt::format("{} {} must be a file of at most 32 MiB.", label, name)));
    // The false turns exceptions off: bad input gives a discarded value, which the next line turns
    // into a usage error.
    json value = json::parse(read->bytes, nullptr, false);
    if (value.is_discarded()) return std::unexpected(usage(fmt::format("{} {} isn’t valid JSON.", label, name)));
    return value;
}

// The members of `from` named in `keys`, in that order; none that is missing.
json picked(const json& from, std::initializer_list<const char*> keys) {
    // Made an object up front, so that when no key matches the result is {} and not null.
    json out = json::object();
    for (const char* key : keys)
        if (auto it = from.find(key); it != from.end()) out[key] = *it;
    return out;
}

// Each object of the list cut to the members a site audit's entries have;
// anything else is left for the backend to name.
json picked_entries(const json& list, std::initializer_list<const char*> keys) {
    if (!list.is_array()) return list;
    json out = json::array();
    // An entry that isn't an object, say 7, stays in its place, so positions in the list still
    // match the file when the backend reports a bad one.
    for (const auto& entry : list) out.push_back(entry.is_object() ? picked(entry, keys) : entry);
    return out;
}

// What a site audit holds, and only that: the files are read for these
// fields, so whatever else they carry (a file that isn't an audit at all)
// never leaves with them.
json site_audit_fields(const json& audit, const json& findings) {
    // `findings` is left out of this list because it arrives separately: it may come from a file
    // of its own.
    json body = picked(audit, {"siteUrl", "checklistVersion", "seoScore", "aeoScore", "pages", "checks"});
    // Tested first because indexing a missing key would add a null `checks` to the body.
    if (body.contains("checks")) body["checks"] = picked_entries(body["checks"], {"id", "score", "result", "points", "detail"});
    json entries = picked_entries(findings, {"key", "kind", "checkId", "title", "why", "change", "impact", "reason", "detail"});
    // Only a `detail` that is itself an object is cut down: {url, seen, html} loses html, while a
    // plain text detail stays whole.
    if (entries.is_array())
        for (auto& entry : entries)
            if (entry.is_object() && entry.contains("detail") && entry["detail"].is_object())
                entry["detail"] = picked(entry["detail"], {"url", "seen"});
    body["findings"] = std::move(entries);
    return body;
}

// An empty result means that --kind wasn't given. It can't be mistaken for a value, since an
// explicit empty --kind is refused like any other unknown one.
std::expected<std::string, json> kind_of(const Invocation& in) {
    auto kind = in.flag("kind");
    if (!kind) return std::string();
    if (*kind != "site_audit" && *kind != "ai_answers")
        return std::unexpected(usage(fmt::format("--kind is site_audit or ai_answers, not “{}”.", *kind)));
    return *kind;
}

// One line of text for a snapshot, shared by the list and get commands. A site audit with scores
// 80 and null ends in “SEO 80 · AEO –”; every other kind is worded as an answers check.
std::string snapshot_line(const json& item) {
    std::string line = fmt::format("{}  {}  {}", text_of(answer_member(item, "id")), text_of(answer_member(item, "kind")),
                                   text_of(answer_member(item, "auditedAt")));
    if (answer_member(item, "kind") == "site_audit")
        return line + fmt::format("  SEO {} · AEO {}", shown(answer_member(item, "seoScore")), shown(answer_member(item, "aeoScore")));
    return line + fmt::format("  {} of {} answers mention the product", shown(answer_member(item, "mentioned")),
                              shown(answer_member(item, "answered")));
}

}  // namespace

// Checks flags and ids first, then reads the files, and posts only when all of that has passed, so
// a usage error is found before anything is sent.
Outcome visibility_save(const Invocation& in, Backend& backend, const Surroundings& around) {
    // A missing --kind is refused as well, because an empty optional differs from one holding a
    // value.
    if (in.flag("kind") != std::optional<std::string>("site_audit"))
        return std::unexpected(usage("pellora-cli saves site audits (--kind site_audit). AI answers checks are saved with "
                                     "`pellora visibility save --kind ai_answers`, from the answers the app kept."));
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    const std::string mutation = *in.flag("mutation-id");
    if (!is_record_id(mutation)) return std::unexpected(usage(fmt::format("“{}” isn't a mutation id.", mutation)));

    auto audit = read_json_input(around, *in.flag("audit"), "The audit file");
    if (!audit) return std::unexpected(audit.error());
    if (!audit->is_object()) return std::unexpected(usage("The audit file must hold one JSON object: {siteUrl, checklistVersion, seoScore, aeoScore, pages, checks, findings}."));
    // The audit's own findings are the default; a --findings file replaces them entirely, with no
    // merging of the two.
    json findings = answer_member(*audit, "findings");
    if (auto file = in.flag("findings")) {
        auto read = read_json_input(around, *file, "The findings file");
        if (!read) return std::unexpected(read.error());
        // Either the list itself or {findings: [...]}.
        findings = read->is_object() ? answer_member(*read, "findings") : *read;
        if (!findings.is_array()) return std::unexpected(usage("The findings file must hold a list of findings, or {\"findings\": [...]}."));
    }
    // No findings at all are sent as an empty list. Findings inside the audit file that are
    // neither null nor a list go out unchanged for the backend to judge, whereas the findings file
    // has to hold a list.
    json body = site_audit_fields(*audit, findings.is_null() ? json::array() : findings);
    // Set after the picking, which lets no `kind`, `mutationId` or `sessionId` through from the
    // audit file, so these values come from the command and its environment alone.
    body["kind"] = "site_audit";
    body["mutationId"] = mutation;
    if (auto session = around.var("PELLORA_SESSION_ID")) body["sessionId"] = *session;

    auto answer = backend.post(fmt::format("/projects/{}/visibility/snapshots", *project), body);
    if (!answer) return std::unexpected(answer.error());
    // Status 201 means this call made the snapshot; any other successful status is reported as
    // already saved. The status belongs to the backend's latest call, so read it before making
    // another.
    const bool created = backend.last_status() == 201;
    const std::string id = text_of(answer_member(*answer, "id"));
    json data = {{"id", answer_member(*answer, "id")}, {"created", created}, {"snapshot", *answer}};
    return Done{data, created ? fmt::format("Saved site audit {}.", id) : fmt::format("Already saved: site audit {}.", id)};
}

Outcome visibility_snapshots_list(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    auto kind = kind_of(in);
    if (!kind) return std::unexpected(kind.error());
    // The limit isn't checked as a number here, only encoded; without the flag the page size is
    // 25.
    std::string query = "limit=" + encode_query(in.flag("limit").value_or("25"));
    // Needs no encoding, since kind_of lets just two plain words through. With the defaults and a
    // kind the query reads limit=25&kind=site_audit.
    if (!kind->empty()) query += "&kind=" + *kind;
    if (auto cursor = in.flag("cursor")) query += "&cursor=" + encode_query(*cursor);
    auto answer = backend.get(fmt::format("/projects/{}/visibility/snapshots?{}", *project, query));
    if (!answer) return std::unexpected(answer.error());
    std::string text;
    for (const auto& item : answer_member(*answer, "items")) text += snapshot_line(item) + "\n";
    if (auto next = answer_member(*answer, "nextCursor"); next.is_string()) text += fmt::format("More: --cursor {}\n", next.get<std::string>());
    // Drops the last newline. The empty test also keeps size() - 1 from wrapping round; a page
    // with no items but a next cursor still shows its “More” line.
    return Done{*answer, text.empty() ? "No snapshots." : text.substr(0, text.size() - 1)};
}

Outcome visibility_snapshots_get(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    auto kind = kind_of(in);
    if (!kind) return std::unexpected(kind.error());
    const std::string& id = *in.positional;
    if (!is_record_id(id)) return std::unexpected(usage(fmt::format("“{}” isn't a snapshot id.", id)));
    auto answer = backend.get(fmt::format("/projects/{}/visibility/snapshots/{}", *project, id));
    if (!answer) return std::unexpected(answer.error());
    // The request carries no kind, so the filter is applied to the answer: asking for ai_answers
    // with the id of a site audit gives not_found, although the snapshot exists.
    if (!kind->empty() && answer_member(*answer, "kind") != *kind)
        return std::unexpected(error_object(
            "not_found", fmt::format("Snapshot {} is a {} snapshot, not {}.", id, text_of(answer_member(*answer, "kind")), *kind)));
    return Done{*answer, snapshot_line(*answer)};
}

}  // namespace pellora::cli
