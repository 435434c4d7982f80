#pragma once

#include "backend.hpp"
#include "routes_auth.hpp"

namespace pellora::devbackend {

// Each family of routes lives in a routes_<family>.cpp of its own and is
// added here and in main.cpp.
void add_control_routes(Backend& backend);
// /projects and /__control/projects/ (see README.md).
void add_projects_routes(Backend& backend, const Accounts& accounts);
// /auth/sessions, /auth/cli/sessions, /auth/cli/requests/ and their controls.
void add_devices_routes(Backend& backend, const Accounts& accounts);
// /download/update/ manifests and packages, published through /__control/updates.
void add_updates_routes(Backend& backend);

}  // namespace pellora::devbackend
