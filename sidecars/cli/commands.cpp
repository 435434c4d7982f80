/*
 * Carries out parsed commands against the backend and describes the commands for help. A caller
 * first passes an Invocation to refused_before_running, then to run_command, which looks up a
 * handler by the command's words. A handler checks ids and picks the project before it builds a
 * request path, sends the request through Backend, and returns Done with the JSON data and a
 * matching plain text, or an error object. The list, query, version and project helpers below the
 * handlers have external linkage, while the handlers defined here stay in an unnamed namespace.
 * The schema functions contact no backend: they read command_specs and narrow it to the words help
 * was asked about.
 */
#include "commands.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "auth_commands.hpp"
#include "channel_tokens.hpp"
#include "media_file.hpp"
#include "sign_in_place.hpp"
#include "sessions/panel/session_cli.hpp"

using nlohmann::json;
using pellora::sessions::answer_member;

namespace pellora::cli {

json usage(std::string_view message) { return error_object("usage", message); }

// The id is checked before it joins the path, because a "/" or "?" in it would change which
// resource is asked for. The caller gets either the record or an error object ready to return as
// it is.
std::expected<json, json> content_record(Backend& backend, const std::string& content_id) {
    if (!is_record_id(content_id)) return std::unexpected(usage(fmt::format("“{}” isn't a content id.", content_id)));
    return backend.get("/content/" + content_id);
}

namespace {

// A null, a number or any other non-string gives an empty string, where get<std::string>() alone
// would throw. Numbers therefore have to be printed with dump(), as content_labels does for its
// counts.
std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Ids and names only: what an agent needs to pick the project it works on.
Outcome projects_list(const Invocation& in, Backend& backend, const Surroundings&) {
    auto answer = backend.get("/projects?" + list_query(in));
    if (!answer) return std::unexpected(answer.error());
    // Starts as an explicit array so that an empty list comes out as [] and not as null, which is
    // what a default json would be.
    json items = json::array();
    std::string lines;
    for (const auto& project : items_of(*answer)) {
        items.push_back({{"id", answer_member(project, "id")}, {"name", answer_member(project, "name")},
                         {"archived", answer_member(project, "archived")}});
        lines += fmt::format("{}  {}\n", text_of(answer_member(project, "id")), text_of(answer_member(project, "name")));
    }
    return Done{items, listed_text(lines, *answer, "No projects.")};
}

// Reads --title without testing it, so the command must list it as required and
// refused_before_running must have passed first. The optional fields are left out of the body when
// their flag is absent, not sent as null or empty text.
Outcome content_create(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    json media = json::array();
    // Each --media id becomes an object of its own, in the order given, with an empty altText.
    // Without --media the array is sent empty.
    for (const auto& id : in.all("media")) media.push_back({{"mediaId", id}, {"altText", ""}});
    json shared = {{"body", in.flag("body").value_or("")}, {"media", media}};
    // An empty value, as in `--public-title=`, counts as no public title and leaves the key out.
    if (auto title = in.flag("public-title"); title && !title->empty()) shared["publicTitle"] = *title;
    json body = {{"internalTitle", *in.flag("title")}, {"variants", {{"shared", shared}}}, {"labels", in.all("label")}};
    if (auto type = in.flag("type")) body["contentType"] = *type;
    if (auto mutation = in.flag("mutation-id")) body["mutationId"] = *mutation;
    auto answer = backend.post(fmt::format("/projects/{}/content", *project), body);
    if (!answer) return std::unexpected(answer.error());
    return Done{*answer, fmt::format("Saved content {}.", text_of(answer_member(*answer, "id")))};
}

Outcome content_list(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    // The values are encoded one by one, so an "&" or "=" inside a search can't start another
    // parameter. The limit is passed on as text without a check that it is a number.
    std::string query = fmt::format("status={}&search={}&limit={}", encode_query(in.flag("status").value_or("active")),
                                    encode_query(in.flag("search").value_or("")),
                                    encode_query(in.flag("limit").value_or("25")));
    // Several labels become repeated parameters: `--label a --label b` adds "&label=a&label=b".
    for (const auto& label : in.all("label")) query += "&label=" + encode_query(label);
    auto answer = backend.get(fmt::format("/projects/{}/content?{}", *project, query));
    if (!answer) return std::unexpected(answer.error());
    json items = items_of(*answer);
    std::string text;
    for (const auto& item : items) text += fmt::format("{}  {}\n", text_of(answer_member(item, "id")), text_of(answer_member(item, "internalTitle")));
    // Each line ends with a newline and substr drops the last one. The empty case has to be tested
    // first, since size() - 1 would wrap round on an empty string.
    return Done{items, text.empty() ? "No content." : text.substr(0, text.size() - 1)};
}

Outcome content_labels(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    // The default here is "all", whereas content_list falls back to "active", so without --status
    // the two commands ask about different sets of content.
    auto answer = backend.get(fmt::format("/projects/{}/content/labels?status={}", *project,
                                          encode_query(in.flag("status").value_or("all"))));
    if (!answer) return std::unexpected(answer.error());
    json items = items_of(*answer);
    std::vector<std::string> lines;
    // The count is dumped because text_of would turn a number into an empty string; a label
    // "draft" with count 3 reads "draft (3)".
    for (const auto& item : items) lines.push_back(fmt::format("{} ({})", text_of(answer_member(item, "label")), answer_member(item, "count").dump()));
    return Done{items, lines.empty() ? "No labels." : fmt::format("{}", fmt::join(lines, "\n"))};
}

Outcome content_label(const Invocation& in, Backend& backend, const Surroundings&) {
    const std::string& id = *in.positional;
    if (!is_record_id(id)) return std::unexpected(usage(fmt::format("“{}” isn't a content id.", id)));
    // Besides refusing an empty change, this guarantees that the loop below sends at least one
    // request, so answer is filled before its labels are read.
    if (in.all("add").empty() && in.all("remove").empty()) return std::unexpected(usage("Give --add or --remove."));
    json answer;
    // Additions and removals go as separate requests, additions first, each with a body such as
    // {"add": ["a", "b"]}. When both flags are given, the answer to the removal replaces the
    // earlier one, so the labels shown are those after the last change.
    for (const char* change : {"add", "remove"}) {
        if (in.all(change).empty()) continue;
        auto changed = backend.post(fmt::format("/content/{}/labels", id), json{{change, in.all(change)}});
        if (!changed) return std::unexpected(changed.error());
        answer = std::move(*changed);
    }
    std::vector<std::string> labels;
    for (const auto& label : answer_member(answer, "labels"))
        if (label.is_string()) labels.push_back(label);
    return Done{answer, fmt::format("Labels: {}", labels.empty() ? std::string("none") : fmt::format("{}", fmt::join(labels, ", ")))};
}

// Leaves the id check to content_record. The title is read from the currentRevision object inside
// the record, while the project id stands at the top level.
Outcome content_get(const Invocation& in, Backend& backend, const Surroundings&) {
    const std::string& id = *in.positional;
    auto content = content_record(backend, id);
    if (!content) return std::unexpected(content.error());
    return Done{*content, fmt::format("{}  {}  (project {})", id,
                                      text_of(answer_member(answer_member(*content, "currentRevision"), "internalTitle")),
                                      text_of(answer_member(*content, "projectId")))};
}

Outcome content_readiness(const Invocation& in, Backend& backend, const Surroundings&) {
    const std::string& id = *in.positional;
    // Checked here whichever way the revision is found, because variant_readiness puts the content
    // id into its path without a check of its own.
    if (!is_record_id(id)) return std::unexpected(usage(fmt::format("“{}” isn't a content id.", id)));
    std::string revision = in.flag("revision").value_or(""), variant = in.flag("variant").value_or("shared");
    // Without a revision, or with an empty `--revision=`, one more request finds the content's
    // current one. If currentRevisionId isn't a string, text_of leaves revision empty, and
    // variant_readiness still puts it to is_record_id.
    if (revision.empty()) {
        auto content = backend.get("/content/" + id);
        if (!content) return std::unexpected(content.error());
        revision = text_of(answer_member(*content, "currentRevisionId"));
    }
    auto ready = variant_readiness(backend, id, revision, variant);
    if (!ready) return std::unexpected(ready.error());
    return Done{*ready, readiness_text(*ready)};
}

// Works in steps that depend on their order: check the file locally, register its name, type, size
// and hash, compare the hash the backend holds, then send the bytes. A file that fails the local
// check causes no request at all.
Outcome media_upload(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    const std::string id = *in.flag("media-id");
    if (!is_record_id(id)) return std::unexpected(usage(fmt::format("“{}” isn't a media id.", id)));
    auto checked = check_media_file(sessions::NamedFilePlace::from(around.cwd, around.env), *in.positional);
    if (!checked) return std::unexpected(error_object("usage", fmt::format("{}: {}", *in.positional, checked.error())));
    auto medium = backend.post(fmt::format("/projects/{}/media", *project),
                               json{{"id", id}, {"originalName", checked->name}, {"mimeType", checked->mime_type},
                                    {"size", checked->bytes.size()}, {"sha256", checked->sha256}});
    if (!medium) return std::unexpected(medium.error());
    // This has to come before the upload, or the bytes could be sent under an id whose record
    // describes another file.
    if (answer_member(*medium, "sha256") != checked->sha256)
        return std::unexpected(error_object("conflict", "A different file is already registered under this media id."));
    // An already accessible medium needs no bytes, so a repeated call that gets such a record back
    // ends here with that record.
    if (answer_member(*medium, "state") != "accessible") {
        // The version passed on is the one in the registration's answer, and the upload names it
        // in its query.
        auto uploaded = upload_media_bytes(backend, id, answer_member(*medium, "version"), *checked);
        if (!uploaded) return std::unexpected(uploaded.error());
        // The record from before the upload is replaced, so the data returned shows the medium as
        // the upload left it.
        medium = std::move(uploaded);
    }
    return Done{*medium, fmt::format("Uploaded {} as medium {}.", checked->name, id)};
}

// Opened to agents means the person turned agent publishing on; the
// backend's availability flag only says the switch could be turned on. As
// every command that takes --project, it lists the session's own project's
// accounts unless another is named; --all (and, outside a session, no
// --project) lists every account of the person's.
Outcome channels_destinations(const Invocation& in, Backend& backend, const Surroundings& around) {
    std::string query = "limit=" + encode_query(in.flag("limit").value_or("100"));
    if (in.flag("project") && in.has("all")) return std::unexpected(usage("Give --project or --all, not both."));
    // A PELLORA_PROJECT_ID that is set but isn't a valid id still enters this branch. project_of
    // then refuses it, so a bad session value doesn't widen the list to accounts of other
    // projects.
    if (!in.has("all") && (in.flag("project") || around.var("PELLORA_PROJECT_ID"))) {
        auto project = project_of(in, around);
        if (!project) return std::unexpected(project.error());
        query += "&projectId=" + encode_query(*project);
    }
    auto answer = backend.get("/social/destinations?" + query);
    if (!answer) return std::unexpected(answer.error());
    json items = json::array();
    std::string text;
    for (const auto& item : items_of(*answer)) {
        const json& destination = answer_member(item, "destination");
        // {at} while agents may publish, null otherwise.
        bool opened = answer_member(destination, "agentPublishing").is_object();
        // The member agentPublishingAvailable carries `opened` as worked out above, so the JSON
        // and the "(opened to agents)" text agree.
        items.push_back({{"destination", {{"id", answer_member(destination, "id")}, {"name", answer_member(destination, "name")},
                                          {"provider", answer_member(destination, "provider")},
                                          {"connectionId", answer_member(destination, "connectionId")},
                                          {"agentPublishingAvailable", opened}}},
                         {"connection", answer_member(item, "connection")}});
        text += fmt::format("{}  {}  {}{}\n", text_of(answer_member(destination, "id")), text_of(answer_member(destination, "provider")),
                            text_of(answer_member(destination, "name")), opened ? "  (opened to agents)" : "");
    }
    return Done{items, text.empty() ? "No accounts." : text.substr(0, text.size() - 1)};
}

using Handler = Outcome (*)(const Invocation&, Backend&, const Surroundings&);

// The lookup needs the whole word list to match, so {"visibility", "snapshots"} alone finds
// nothing. A new command that uses the backend needs an entry here with the same words as its
// spec; without one the result is null and run_command answers with a usage error.
Handler handler_of(const CommandSpec& spec) {
    static const std::map<std::vector<std::string>, Handler> handlers = {
        {{"projects", "list"}, &projects_list},
        {{"content", "create"}, &content_create},     {{"content", "list"}, &content_list},
        {{"content", "labels"}, &content_labels},     {{"content", "label"}, &content_label},
        {{"content", "get"}, &content_get},
        {{"auth", "status"}, &auth_status},           {{"content", "readiness"}, &content_readiness},
        {{"media", "upload"}, &media_upload},         {{"channels", "destinations"}, &channels_destinations},
        {{"publish", "check"}, &publish_check},       {{"publish", "request"}, &publish_request},
        {{"publish", "send"}, &publish_send},         {{"requests", "get"}, &requests_get},
        {{"jobs", "get"}, &jobs_get},                 {{"jobs", "cancel"}, &jobs_cancel},
        {{"projects", "get"}, &projects_get},         {{"projects", "create"}, &projects_create},
        {{"projects", "update"}, &projects_update},   {{"assets", "list"}, &assets_list},
        {{"assets", "add"}, &assets_add},             {{"assets", "rename"}, &assets_rename},
        {{"channels", "link"}, &channels_link},       {{"channels", "unlink"}, &channels_unlink},
        {{"visibility", "save"}, &visibility_save},
        {{"visibility", "snapshots", "list"}, &visibility_snapshots_list},
        {{"visibility", "snapshots", "get"}, &visibility_snapshots_get},
    };
    auto found = handlers.find(spec.words);
    return found == handlers.end() ? nullptr : found->second;
}

}  // namespace

// With no flags this gives "status=active&limit=100". The search parameter is added only when
// --search was given, unlike in content_list, which sends it empty.
std::string list_query(const Invocation& in) {
    std::string query = fmt::format("status={}&limit={}", encode_query(in.flag("status").value_or("active")),
                                    encode_query(in.flag("limit").value_or("100")));
    if (auto search = in.flag("search")) query += "&search=" + encode_query(*search);
    return query;
}

// Expects `lines` to be empty or to end with a newline, since the last character is removed at the
// end. The hint about more results also ends with one, so the same removal fits both cases. An
// empty list returns early and gets no hint.
std::string listed_text(const std::string& lines, const json& answer, std::string_view empty) {
    if (lines.empty()) return std::string(empty);
    std::string text = lines;
    if (!answer_member(answer, "nextCursor").is_null()) text += "There may be more: narrow it with --search.\n";
    text.pop_back();
    return text;
}

// An answer whose items are missing or aren't an array counts as an empty list, so callers can
// loop over the result without a test and fall through to their "No ..." text.
json items_of(const json& answer) {
    const json& items = answer_member(answer, "items");
    return items.is_array() ? items : json::array();
}

// The whole text must be one non-negative number: "12" gives 12 and "0" is accepted, while "12a"
// stops early, "-1" parses but is negative, and an empty or overflowing value fails in from_chars.
// `reader` is the command named in the message as the place to see the version.
std::expected<std::int64_t, json> record_version(const Invocation& invocation, std::string_view reader) {
    const std::string text = invocation.flag("version").value_or("");
    std::int64_t version = -1;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), version);
    if (failure != std::errc() || end != text.data() + text.size() || version < 0)
        return std::unexpected(usage(fmt::format("Give --version as the version pellora {} shows.", reader)));
    return version;
}

// Rewrites only a version conflict, which needs both status 409 and the code; other errors pass
// through unchanged. With version 3 given and 5 as the latest, the message says the record changed
// since version 3 and is at version 5 now, followed by `again`. Only the message is replaced, so
// code and details stay for callers that read the JSON.
json stale_refusal(json error, std::string_view record, std::int64_t version, std::string_view again) {
    if (answer_member(error, "status") != 409 || answer_member(error, "code") != "version_conflict") return error;
    const json& latest = answer_member(answer_member(error, "details"), "latest");
    error["message"] = fmt::format("{} changed since version {} (it is at version {} now). Nothing was saved: {}", record,
                                   version, answer_member(latest, "version").dump(), again);
    return error;
}

// The version is dumped as JSON, so the number 3 becomes "version=3". The id goes into the path as
// it stands and must have been checked by the caller.
Backend::Answer upload_media_bytes(Backend& backend, const std::string& id, const json& version, const CheckedMedia& file) {
    return backend.put_bytes(fmt::format("/media/{}/file?version={}", id, version.dump()), file.bytes, file.mime_type);
}

std::string encode_query(std::string_view text) {
    std::string out;
    // Reading bytes as unsigned char matters: a negative char would be undefined for isalnum. Each
    // byte outside the kept set is escaped on its own, so "a b&c" becomes "a%20b%26c", and a UTF-8
    // character of two bytes becomes two escapes.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// A --project flag wins over the session's own project. An invalid flag is refused outright
// instead of falling back to the session, so a mistyped id can't send the command to another
// project.
std::expected<std::string, json> project_of(const Invocation& invocation, const Surroundings& around) {
    if (auto given = invocation.flag("project")) {
        if (!is_record_id(*given)) return std::unexpected(
                usage(fmt::format("“{}” isn't a project id. pellora projects list shows each project's id.", *given)));
        return *given;
    }
    // An unset, empty or invalid session value all lead to the same request for --project below.
    if (auto own = around.var("PELLORA_PROJECT_ID"); own && is_record_id(*own)) return *own;
    return std::unexpected(usage("Give --project with a project's id (pellora projects list shows them)."));
}

// content_id must already have passed is_record_id; only the other two ids are checked here. The
// accepted characters are ones encode_query would leave alone, so the ids join the path unencoded.
std::expected<json, json> variant_readiness(Backend& backend, const std::string& content_id, const std::string& revision,
                                            const std::string& variant) {
    if (!is_record_id(revision) || !is_record_id(variant))
        return std::unexpected(usage("Give --revision and --variant as ids (variant: shared, tiktok, facebook_page, threads or x)."));
    return backend.get(fmt::format("/content/{}/revisions/{}/variants/{}/readiness", content_id, revision, variant));
}

std::string readiness_text(const json& readiness) {
    // Comparing with true means that a missing or non-boolean `ready` reads as not ready. Blockers
    // are listed in either case, each on an indented line of its own.
    std::string text = answer_member(readiness, "ready") == true ? "Ready." : "Not ready:";
    for (const auto& blocker : answer_member(readiness, "blockers")) text += "\n  " + text_of(answer_member(blocker, "message"));
    return text;
}

// A variable set to an empty string counts as unset, so callers need only one test.
std::optional<std::string> Surroundings::var(const std::string& name) const {
    auto found = env.find(name);
    if (found == env.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

// Call this before run_command, because handlers dereference required flags without testing them.
// The invocation needs a spec, so requests for help or the version must be dealt with earlier.
std::optional<json> refused_before_running(const Invocation& invocation, const Surroundings& around) {
    // Outside a session a send is refused whatever its flags say, so the
    // agent asks with publish request instead of mending them.
    if (invocation.spec->words == std::vector<std::string>{"publish", "send"} && !in_session(around))
        return error_object("review_required", send_outside_session_text);
    if (auto missing = missing_flag(invocation)) return usage(*missing);
    return std::nullopt;
}

// Also needs an invocation with a spec. A command can have a spec and no handler here, and it then
// gets a usage error instead of a call through a null pointer.
Outcome run_command(const Invocation& invocation, Backend& backend, const Surroundings& around) {
    Handler handler = handler_of(*invocation.spec);
    if (!handler) return std::unexpected(usage("This command needs no backend."));
    return handler(invocation, backend, around);
}

namespace {

// The commands help is about: those whose words begin with `about`
// (`assets add`, or every `publish` command), all of them when none does.
std::vector<const CommandSpec*> commands_about(const std::vector<std::string>& about) {
    // The pointers refer into the list command_specs returns, so no spec is copied and its order
    // is kept.
    std::vector<const CommandSpec*> found, all;
    for (const auto& spec : command_specs()) {
        all.push_back(&spec);
        // Only the words both sides have are compared, and as whole words: {"content"} finds all
        // content commands, while {"content", "label"} doesn't find "content labels". More words
        // than the spec has are accepted only if it takes a positional argument, so {"content",
        // "get", "abc"} still finds "content get" with "abc" left uncompared.
        const std::size_t common = std::min(about.size(), spec.words.size());
        if (!about.empty() && std::equal(about.begin(), about.begin() + common, spec.words.begin()) &&
            (about.size() <= spec.words.size() || spec.positional))
            found.push_back(&spec);
    }
    return found.empty() ? all : found;
}

}  // namespace

// A flag appears only if it stands in the spec's flags or switches; a name listed just in
// `repeated` or `required` marks nothing. The "switch" member exists for switches alone, and
// "argument" is null for a command without a positional.
json schema_json(const std::vector<std::string>& about) {
    json commands = json::array();
    for (const CommandSpec* spec : commands_about(about)) {
        json flags = json::array();
        for (const auto& flag : spec->flags)
            flags.push_back({{"name", "--" + flag},
                             {"repeatable", std::ranges::count(spec->repeated, flag) > 0},
                             {"required", std::ranges::count(spec->required, flag) > 0}});
        for (const auto& name : spec->switches)
            flags.push_back({{"name", "--" + name}, {"repeatable", false}, {"required", false}, {"switch", true}});
        commands.push_back({{"command", fmt::format("{}", fmt::join(spec->words, " "))},
                            {"argument", spec->positional ? json(*spec->positional) : json(nullptr)},
                            {"flags", flags},
                            {"summary", spec->summary}});
    }
    // The global flags are written out by hand, so a change to GlobalFlags has to be repeated
    // here.
    return json{{"commands", commands},
                {"globalFlags", {"--json", "--profile", "--api-url", "--timeout", "--help", "--version"}},
                {"values", values_text},
                {"output", "With --json or PELLORA_OUTPUT=json one line {ok, data, error}; else text."}};
}

// A required flag shows its value and an optional one stands in brackets without it, as in
// "--title <title>" against "[--type]". The positional comes first, then flags, then switches,
// with the summary indented on the next line.
std::string schema_text(const std::vector<std::string>& about) {
    std::string text;
    for (const CommandSpec* spec : commands_about(about)) {
        std::string line = fmt::format("pellora {}", fmt::join(spec->words, " "));
        if (spec->positional) line += fmt::format(" <{}>", *spec->positional);
        for (const auto& flag : spec->flags)
            line += std::ranges::count(spec->required, flag) ? fmt::format(" --{0} <{0}>", flag) : fmt::format(" [--{}]", flag);
        for (const auto& name : spec->switches) line += fmt::format(" [--{}]", name);
        text += fmt::format("{}\n    {}\n", line, spec->summary);
    }
    // Each entry already ends its line, so the extra newline leaves a blank line before the notes
    // on values.
    return text + "\n" + std::string(values_text);
}

json version_json() { return json{{"version", PELLORA_VERSION}}; }

std::string version_text() { return fmt::format("pellora-cli {}", PELLORA_VERSION); }

}  // namespace pellora::cli
