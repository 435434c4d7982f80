// The project's Assets: listing them with the versions a change names,
// adding a file (registered, then uploaded), and renaming one.
#include <fmt/format.h>

#include "commands.hpp"
#include "core/text.hpp"
#include "media_file.hpp"
#include "sessions/panel/session_cli.hpp"
#include "sessions/panel/views.hpp"

using nlohmann::json;
using pellora::sessions::answer_member;
using pellora::sessions::answer_text;

namespace pellora::cli {
namespace {

// An asset name is 1 to 120 characters once trimmed; nothing is sent otherwise.
bool usable_asset_name(const std::string& name) {
    const std::size_t length = core::char_count(sessions::trim_text(name));
    return length >= 1 && length <= 120;
}

// The words the app shows for an asset's upload state.
std::string state_label(const json& asset) {
    const std::string state = answer_text(asset, "state");
    if (state == "local_only") return "not uploaded yet";
    if (state == "transferring") return "uploading";
    if (state == "failed") return "upload failed";
    if (state == "accessible") return "uploaded";
    return state;
}

// A registration refused because an earlier run made it (its answer lost
// on the way) counts as done when the stored asset is this file in this
// project.
bool is_registered_file(const json& asset, const std::string& project, const CheckedMedia& file) {
    return answer_text(asset, "projectId") == project && answer_text(asset, "sha256") == file.sha256 &&
           answer_member(asset, "size") == file.bytes.size();
}

}  // namespace

Outcome assets_list(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    auto answer = backend.get(fmt::format("/projects/{}/assets?{}", *project, list_query(in)));
    if (!answer) return std::unexpected(answer.error());
    json items = items_of(*answer);
    std::string lines;
    for (const auto& asset : items)
        lines += fmt::format("{}  {}  ({}, version {}{})\n", answer_text(asset, "id"), answer_text(asset, "name"), state_label(asset),
                             answer_member(asset, "version").dump(), answer_member(asset, "archived") == true ? ", archived" : "");
    return Done{items, listed_text(lines, *answer, "No assets.")};
}

// Run again with the same --asset-id, the command finishes what an earlier
// run began: the registration counts once, and a file already uploaded is
// not sent again.
Outcome assets_add(const Invocation& in, Backend& backend, const Surroundings& around) {
    auto project = project_of(in, around);
    if (!project) return std::unexpected(project.error());
    const std::string name = sessions::trim_text(*in.flag("name"));
    if (!usable_asset_name(name)) return std::unexpected(usage("Use an asset name of 1–120 characters."));
    const std::string id = *in.flag("asset-id");
    if (!is_record_id(id)) return std::unexpected(usage(fmt::format("“{}” isn't an asset id.", id)));
    auto checked = check_media_file(sessions::NamedFilePlace::from(around.cwd, around.env), *in.positional);
    if (!checked) return std::unexpected(usage(fmt::format("{}: {}", *in.positional, checked.error())));
    json registration = {{"id", id}, {"originalName", checked->name}, {"name", name}, {"mimeType", checked->mime_type},
                         {"size", checked->bytes.size()}, {"sha256", checked->sha256}};
    // The asset then tells the person which session made it.
    if (auto session = around.var("PELLORA_SESSION_ID")) registration["sessionId"] = *session;
    auto asset = backend.post(fmt::format("/projects/{}/assets", *project), registration);
    if (!asset) {
        auto earlier = backend.get("/assets/" + id);
        if (!earlier || !is_registered_file(*earlier, *project, *checked)) return std::unexpected(asset.error());
        asset = std::move(earlier);
    }
    if (answer_member(*asset, "state") != "accessible") {
        auto uploaded = upload_media_bytes(backend, id, answer_member(*asset, "mediaVersion"), *checked);
        if (!uploaded) return std::unexpected(uploaded.error());
        asset = backend.get("/assets/" + id);
        if (!asset) return std::unexpected(asset.error());
    }
    return Done{*asset, fmt::format("Added “{}” to Assets (asset {}, {}).", answer_text(*asset, "name"), id, state_label(*asset))};
}

// The name is sent as given; the check counts it trimmed.
Outcome assets_rename(const Invocation& in, Backend& backend, const Surroundings&) {
    const std::string& id = *in.positional;
    if (!is_record_id(id)) return std::unexpected(usage(fmt::format("“{}” isn't an asset id.", id)));
    const std::string name = *in.flag("name");
    if (!usable_asset_name(name)) return std::unexpected(usage("Use an asset name of 1–120 characters."));
    auto version = record_version(in, "assets list");
    if (!version) return std::unexpected(version.error());
    auto asset = backend.put("/assets/" + id, json{{"version", *version}, {"name", name}});
    if (!asset) {
        const std::string project = answer_text(answer_member(answer_member(asset.error(), "details"), "latest"), "projectId");
        return std::unexpected(stale_refusal(asset.error(), "Asset " + id, *version,
                                             fmt::format("read it again with pellora assets list{} and rename it from "
                                                         "that version.",
                                                         project.empty() ? "" : " --project " + project)));
    }
    return Done{*asset, fmt::format("Renamed asset {} to “{}”.", id, answer_text(*asset, "name"))};
}

}  // namespace pellora::cli
