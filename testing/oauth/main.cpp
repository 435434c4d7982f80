// pellora-oauth-standin: a subscription service's OAuth 2.0 endpoints on
// loopback, for tests of sign-ins (see README.md).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "routes.hpp"
#include "routes_oauth.hpp"

int main(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: pellora-oauth-standin [--port N]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);

    pellora::devbackend::Backend backend;
    pellora::devbackend::add_control_routes(backend);
    pellora::oauth_standin::add_oauth_routes(backend);

    httplib::Server server;
    backend.install(server);
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "pellora-oauth-standin: can't listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
