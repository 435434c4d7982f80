#pragma once

#include "backend.hpp"

namespace pellora::oauth_standin {

// /authorize (redirects to the loopback callback with a code), /token (the
// authorization code with its PKCE verifier, or a device code), /device/code
// and /device (where the person "enters" the code). See README.md.
void add_oauth_routes(devbackend::Backend& backend);

}  // namespace pellora::oauth_standin
