// Projects and the accounts their posts go to: reading a project with the
// version a change names, creating one, changing its name or brand context,
// and linking an account to it or taking it out.
#include <algorithm>

#include <fmt/format.h>

#include "channel_tokens.hpp"
#include "commands.hpp"
#include "sessions/panel/session_cli.hpp"
#include "sessions/panel/views.hpp"

using nlohmann::json;
using pellora::sessions::answer_member;
using pellora::sessions::answer_text;

namespace pellora::cli {
namespace {

// The five fields of a project, named alike as flags and as the record's
// keys, with the words the person reads in the app.
struct ProjectField {
    const char* key;
    const char* title;
    [[nodiscard]] bool is_name() const { return std::string_view(key) == "name"; }
};
constexpr ProjectField project_fields[] = {{"name", "Project name"},
                                           {"description", "Brand description"},
                                           {"audience", "Audience"},
                                           {"voice", "Brand voice"},
                                           {"website", "Website"}};

// Only the name is trimmed before it is sent, as the app's editor does.
std::string field_value(const ProjectField& field, std::string value) {
    return field.is_name() ? sessions::trim_text(value) : value;
}

std::string project_text(const json& project) {
    std::string text = fmt::format("“{}” (project {}, version {}{})", answer_text(project, "name"), answer_text(project, "id"),
                                   answer_member(project, "version").dump(),
                                   answer_member(project, "archived") == true ? ", archived" : "");
    for (const auto& field : project_fields) {
        if (field.is_name()) continue;
        const std::string value = answer_text(project, field.key);
        text += fmt::format("\n{}: {}", field.title, value.empty() ? "Not set" : value);
    }
    return text;
}

// Turns the link between the project and an account on or off, from the
// link's version as the backend has it now.
Outcome set_link(const Invocation& in, Backend& backend, const Surroundings& around, bool active) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    const std::string& destination = *in.positional;
    if (!is_record_id(destination))
        return std::unexpected(usage(fmt::format("“{}” isn't a destination id. pellora channels destinations shows them.", destination)));
    // The link's answer names the project; the account's own record names the account.
    auto account = look_up_accounts(backend, {destination});
    if (!account) return std::unexpected(account.error());
    const json& named = answer_member(account->front(), "destination");
    const std::string path = fmt::format("/projects/{}/destinations/{}", *project, destination);
    auto link = backend.get(path);
    if (!link) return std::unexpected(link.error());
    auto changed = backend.put(path, json{{"active", active}, {"expectedVersion", answer_member(*link, "version")}});
    if (!changed) return std::unexpected(changed.error());
    return Done{*changed, fmt::format("Posts from “{}” {} {} ({}, account {}).", answer_text(*changed, "name"),
                                      active ? "can go to" : "no longer go to", answer_text(named, "name"),
                                      answer_text(named, "provider"), destination)};
}

}  // namespace

Outcome projects_get(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    auto record = backend.get("/projects/" + *project);
    if (!record) return std::unexpected(record.error());
    return Done{*record, project_text(*record)};
}

// The backend has no retry key for a new project: a create run again makes
// a second one.
Outcome projects_create(const Invocation& in, Backend& backend, const Surroundings&) {
    json body = json::object();
    for (const auto& field : project_fields) body[field.key] = field_value(field, in.flag(field.key).value_or(""));
    auto record = backend.post("/projects", body);
    if (!record) return std::unexpected(record.error());
    return Done{*record, fmt::format("Created “{}” (project {}).", answer_text(*record, "name"), answer_text(*record, "id"))};
}

// A change names the version it was read at; the fields it doesn't give
// keep the values the backend has, and the backend refuses the whole change
// when the project changed since that version.
Outcome projects_update(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    auto version = record_version(in, "projects get");
    if (!version) return std::unexpected(version.error());
    if (std::ranges::none_of(project_fields, [&](const ProjectField& field) { return in.flag(field.key).has_value(); }))
        return std::unexpected(usage("Give what to change: --name, --description, --audience, --voice or --website."));
    auto current = backend.get("/projects/" + *project);
    if (!current) return std::unexpected(current.error());
    json body = {{"version", *version}};
    for (const auto& field : project_fields)
        body[field.key] = field_value(field, in.flag(field.key).value_or(answer_text(*current, field.key)));
    auto record = backend.put("/projects/" + *project, body);
    if (!record)
        return std::unexpected(stale_refusal(record.error(), "Project " + *project, *version,
                                             fmt::format("read it again with pellora projects get --project {} and make the "
                                                         "change from that version.",
                                                         *project)));
    return Done{*record, fmt::format("Saved “{}” (project {}, version {}).", answer_text(*record, "name"),
                                     answer_text(*record, "id"), answer_member(*record, "version").dump())};
}

Outcome channels_link(const Invocation& in, Backend& backend, const Surroundings& around) { return set_link(in, backend, around, true); }

Outcome channels_unlink(const Invocation& in, Backend& backend, const Surroundings& around) {
    return set_link(in, backend, around, false);
}

}  // namespace pellora::cli
