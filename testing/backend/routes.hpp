#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend.hpp"
#include "routes_auth.hpp"

namespace pellora::devbackend {

// Each family of routes lives in a routes_<family>.cpp of its own and is
// added here and in main.cpp.
void add_control_routes(Backend& backend);
// Whether a project exists and is archived: work in an archived project is refused.
using ProjectArchived = std::function<bool(const std::string& project_id)>;
// A project's record with its owner ({id, name, archived, owner, …}), or nothing.
using ProjectLookup = std::function<std::optional<nlohmann::json>(const std::string& project_id)>;
// /projects and /__control/projects/ (see README.md); sets `lookup` to read its projects.
ProjectArchived add_projects_routes(Backend& backend, const Accounts& accounts, ProjectLookup* lookup = nullptr);
// /auth/sessions, /auth/cli/sessions, /auth/cli/requests/ and their controls.
void add_devices_routes(Backend& backend, const Accounts& accounts);
// What a command line's sign-in is refused (403 `person_only`) before any
// route runs (command_line_limits.cpp).
void add_command_line_limits(Backend& backend, const Accounts& accounts);
struct SocialWorld;
// /social/, /publication-requests and /__control/social/; answers the
// records the publishing routes share.
std::shared_ptr<SocialWorld> add_social_routes(Backend& backend, const Accounts& accounts, ProjectLookup projects);
// /social/destinations/{id}/consent-preset and its revoke, and their control.
void add_presets_routes(Backend& backend, const Accounts& accounts);
// /download/update/ manifests and packages, published through /__control/updates.
void add_updates_routes(Backend& backend);
struct Library;
// /media/, /assets/, /projects/{id}/media and /projects/{id}/assets, and their controls.
void add_media_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<Library> library,
                      ProjectArchived project_archived);
// /content/, /projects/{id}/content (also what the backend command line uses)
// and their controls.
void add_content_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<Library> library);
// Preflights, publications, their list, month, actions, rescheduling and
// cancelling, and the platforms' counts (routes_publishing.cpp,
// routes_publications.cpp, routes_stats.cpp), with their controls.
void add_publishing_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                           std::shared_ptr<Library> library, ProjectLookup projects);
// /projects/{id}/visibility/ (answers settings, snapshots) and /__control/visibility.
void add_visibility_routes(Backend& backend, const Accounts& accounts, ProjectLookup projects);

}  // namespace pellora::devbackend
