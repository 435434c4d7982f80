#pragma once

#include "backend.hpp"
#include "routes_auth.hpp"

namespace pellora::devbackend {

// Each family of routes lives in a routes_<family>.cpp of its own and is
// added here and in main.cpp.
void add_control_routes(Backend& backend);

}  // namespace pellora::devbackend
