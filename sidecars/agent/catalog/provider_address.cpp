#include "catalog/provider_address.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace pellora::agent {
namespace {

#ifndef PELLORA_RELEASE_BUILD
// Read at every call: it is set once for the process, and a request is
// far dearer than parsing a few lines of JSON.
std::string overridden_base(const std::string& id) {
    const char* bases = std::getenv("PELLORA_PROVIDER_BASES");
    if (!bases || !*bases) return {};
    auto parsed = nlohmann::json::parse(bases, nullptr, false);
    if (!parsed.is_object()) return {};
    auto found = parsed.find(id);
    return found != parsed.end() && found->is_string() ? found->get<std::string>() : std::string();
}
#endif

}  // namespace

std::string known_provider_base(const KnownProvider& provider) {
    std::string base = provider.base_url;
#ifndef PELLORA_RELEASE_BUILD
    if (std::string overridden = overridden_base(provider.id); !overridden.empty()) base = std::move(overridden);
#endif
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace pellora::agent
