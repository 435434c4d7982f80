// pellora-oauth-standin: a subscription service's OAuth 2.0 endpoints on
// loopback, for tests of sign-ins (see README.md).
#include "routes_oauth.hpp"
#include "standin_main.hpp"

int main(int argc, char** argv) {
    return pellora::devbackend::run_standin("pellora-oauth-standin", argc, argv,
                                            [](auto& backend) { pellora::oauth_standin::add_oauth_routes(backend); });
}
