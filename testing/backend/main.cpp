// pellora-dev-backend: a stand-in for the maker's backend on loopback, with
// in-memory state and a control interface for tests (see README.md).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/random.hpp"
#include "library.hpp"
#include "routes.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: pellora-dev-backend [--port N] [--seed-user EMAIL[:PASSWORD]]… [--access-ttl SECONDS]\n"
                 "  --port 0 or none: a free port; a seeded account without a password gets a random one\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    pellora::devbackend::AuthOptions auth;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 65535) return usage();
            port = static_cast<int>(value);
        } else if (std::strcmp(argv[i], "--seed-user") == 0 && i + 1 < argc) {
            std::string seed = argv[++i];
            auto colon = seed.find(':');
            std::string password = colon == std::string::npos ? pellora::core::random_hex(8) : seed.substr(colon + 1);
            auth.seed_users.emplace_back(seed.substr(0, colon), password);
        } else if (std::strcmp(argv[i], "--access-ttl") == 0 && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 1) return usage();
            auth.access_ttl = std::chrono::seconds(value);
        } else {
            return usage();
        }
    }
    // A client that goes away mid-answer must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    pellora::devbackend::Backend backend;
    pellora::devbackend::add_control_routes(backend);
    auto accounts = pellora::devbackend::add_auth_routes(backend, auth);
    pellora::devbackend::add_command_line_limits(backend, accounts);
    pellora::devbackend::ProjectLookup projects;
    auto project_archived = pellora::devbackend::add_projects_routes(backend, accounts, &projects);
    pellora::devbackend::add_devices_routes(backend, accounts);
    pellora::devbackend::add_updates_routes(backend);
    auto social = pellora::devbackend::add_social_routes(backend, accounts, projects);
    // Publishing comes first: the first route that matches a path answers,
    // and its routes for agents' requests are the full ones.
    auto library = std::make_shared<pellora::devbackend::Library>();
    backend.on_reset([library] { library->reset(); });
    pellora::devbackend::add_publishing_routes(backend, accounts, social, library, projects);
    pellora::devbackend::add_presets_routes(backend, accounts);
    pellora::devbackend::add_media_routes(backend, accounts, library, project_archived);
    pellora::devbackend::add_content_routes(backend, accounts, library);
    pellora::devbackend::add_visibility_routes(backend, accounts, projects);
    for (const auto& [email, password] : auth.seed_users)
        std::fprintf(stderr, "pellora-dev-backend: account %s, password %s\n", email.c_str(), password.c_str());

    httplib::Server server;
    // Each kept-alive connection holds one of the server's threads while it
    // idles (up to five seconds), and the library's default is about one
    // thread per core: a client with more connections than that, like the
    // app checking 40 accounts at once, waited seconds for a free thread
    // where a real backend answers at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_payload_max_length(256u * 1024 * 1024);
    backend.install(server);
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                          : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "pellora-dev-backend: can't listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    // The first line of standard output is the base address; nothing else
    // is ever written there.
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
