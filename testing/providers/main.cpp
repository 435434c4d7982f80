// pellora-provider-standin: the AI providers' HTTP interfaces stood in for on
// loopback, with the development backend's scripting and request log (see
// README.md).
#include "routes_chat.hpp"
#include "routes_families.hpp"
#include "standin_main.hpp"

int main(int argc, char** argv) {
    return pellora::devbackend::run_standin(
        "pellora-provider-standin", argc, argv,
        [](auto& backend) {
            auto turns = std::make_shared<pellora::provider_standin::TurnQueue>();
            pellora::provider_standin::add_family_routes(backend, turns);
            pellora::provider_standin::add_chat_routes(backend, turns);
        },
        256u * 1024 * 1024);
}
