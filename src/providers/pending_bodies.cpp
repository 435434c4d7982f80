// Temporary: the image operations answer a clear failure until their bodies land.
#include "providers/codex_app_server.hpp"
#include "providers/provider_http.hpp"

namespace pellora::providers {

ImageResult provider_image_request(const ImageWorkerInputs&) {
    return std::unexpected(provider_failure("provider_error", "Image generation over HTTP is not built yet."));
}

ImageResult codex_image_turn(const ImageWorkerInputs&) {
    return std::unexpected(provider_failure("provider_error", "Image generation through Codex is not built yet."));
}

}  // namespace pellora::providers
