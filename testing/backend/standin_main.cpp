#include "standin_main.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "routes.hpp"

namespace pellora::devbackend {

int run_standin(const char* name, int argc, char** argv, const std::function<void(Backend&)>& add_routes,
                std::size_t payload_max) {
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            // A --port without a value ends up here too.
            std::fprintf(stderr, "usage: %s [--port N]\n", name);
            return 2;
        }
    }
    // Writing to a connection the client has closed would otherwise end the process.
    std::signal(SIGPIPE, SIG_IGN);

    Backend backend;
    add_control_routes(backend);
    add_routes(backend);

    httplib::Server server;
    if (payload_max > 0) server.set_payload_max_length(payload_max);
    backend.install(server);
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "%s: can't listen on 127.0.0.1:%d\n", name, port);
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    // Output to a pipe is buffered, and the next call blocks, so a parent waiting for the address
    // would not see it.
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace pellora::devbackend
