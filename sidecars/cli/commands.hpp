#pragma once

#include <expected>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "backend.hpp"
#include "command_line.hpp"

namespace pellora::cli {

struct CheckedMedia;

// What a command answers: its data and the text that stands for it in text
// mode, or an error object.
struct Done {
    nlohmann::json data;
    std::string text;
};
using Outcome = std::expected<Done, nlohmann::json>;

// The environment a command reads (PELLORA_PANEL_URL, PELLORA_AGENT_TOKEN,
// PELLORA_PROJECT_ID) and the working folder paths are resolved against.
struct Surroundings {
    std::map<std::string, std::string> env;
    std::filesystem::path cwd;
    [[nodiscard]] std::optional<std::string> var(const std::string& name) const;
};

// The error of a command line that asks for something it can't do.
[[nodiscard]] nlohmann::json usage(std::string_view message);

// A content record by its id: its current revision is what the person
// would review now.
[[nodiscard]] std::expected<nlohmann::json, nlohmann::json> content_record(Backend& backend, const std::string& content_id);

// Text made safe for a URL's query or path.
[[nodiscard]] std::string encode_query(std::string_view text);

// The project a command is for: --project, else the session's own.
[[nodiscard]] std::expected<std::string, nlohmann::json> project_of(const Invocation& invocation, const Surroundings& around);

// The query of a list that can be searched by the start of a name:
// --status (active unless given), --limit (100 unless given) and --search.
[[nodiscard]] std::string list_query(const Invocation& invocation);
// A list's text: its lines ("\n" after each), `empty` when there are none,
// and a hint to narrow it when the answer has more pages.
[[nodiscard]] std::string listed_text(const std::string& lines, const nlohmann::json& answer, std::string_view empty);

// The records a paged list answer holds.
[[nodiscard]] nlohmann::json items_of(const nlohmann::json& answer);

// The --version a change names (the record's version as `reader` shows it).
[[nodiscard]] std::expected<std::int64_t, nlohmann::json> record_version(const Invocation& invocation, std::string_view reader);

// A change refused because `record` ("Project p1") moved past the version
// it named, told as such with how to mend it (`again`); any other error
// unchanged.
[[nodiscard]] nlohmann::json stale_refusal(nlohmann::json error, std::string_view record, std::int64_t version,
                                           std::string_view again);

// Uploads a checked file as the bytes of the medium `id` registered at
// `version`; the answer is the medium.
[[nodiscard]] Backend::Answer upload_media_bytes(Backend& backend, const std::string& id, const nlohmann::json& version,
                                                 const CheckedMedia& file);

// Whether a copy of a revision is ready to publish, and its text ("Ready."
// or "Not ready:" with each blocker).
[[nodiscard]] std::expected<nlohmann::json, nlohmann::json> variant_readiness(Backend& backend, const std::string& content_id,
                                                                               const std::string& revision,
                                                                               const std::string& variant);
[[nodiscard]] std::string readiness_text(const nlohmann::json& readiness);

// The visibility commands (visibility_commands.cpp).
[[nodiscard]] Outcome visibility_save(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome visibility_snapshots_list(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome visibility_snapshots_get(const Invocation& in, Backend& backend, const Surroundings& around);

// The publishing commands (publish_commands.cpp).
[[nodiscard]] Outcome publish_check(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome publish_request(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome publish_send(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome requests_get(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome jobs_get(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome jobs_cancel(const Invocation& in, Backend& backend, const Surroundings& around);

// Projects and the accounts linked to them (project_commands.cpp).
[[nodiscard]] Outcome projects_get(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome projects_create(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome projects_update(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome channels_link(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome channels_unlink(const Invocation& in, Backend& backend, const Surroundings& around);

// The project's Assets (asset_commands.cpp).
[[nodiscard]] Outcome assets_list(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome assets_add(const Invocation& in, Backend& backend, const Surroundings& around);
[[nodiscard]] Outcome assets_rename(const Invocation& in, Backend& backend, const Surroundings& around);

// What stops a parsed command before it signs in: a refusal that holds
// whatever its flags say, then the first required flag it lacks.
[[nodiscard]] std::optional<nlohmann::json> refused_before_running(const Invocation& invocation, const Surroundings& around);

// Runs one parsed command that works on the signed-in account.
[[nodiscard]] Outcome run_command(const Invocation& invocation, Backend& backend, const Surroundings& around);

// The commands and their flags, as `schema --json` prints them; help about
// some words prints only the commands they begin (all when none).
[[nodiscard]] nlohmann::json schema_json(const std::vector<std::string>& about = {});
[[nodiscard]] std::string schema_text(const std::vector<std::string>& about = {});

// How a value is passed, as help, the skill and the README say it.
inline constexpr std::string_view values_text =
    "A flag's value never starts with --: a flag left without its value is refused and nothing runs. A value that "
    "starts with -- goes as --flag=value, which takes any value; after a lone --, every argument is a word.";

// What `--version` prints.
[[nodiscard]] nlohmann::json version_json();
[[nodiscard]] std::string version_text();

}  // namespace pellora::cli
