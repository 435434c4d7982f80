/*
 * Settles, from flags and environment values, where a sign-in is kept, which backend a new one
 * goes to, and whether an existing one may be used with a given --api-url. Each choice falls
 * through a fixed order of sources, and the first one that fits wins.
 */
#include "sign_in_place.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend.hpp"
#include "channels/channel_state.hpp"
#include "commands.hpp"

namespace pellora::cli {

std::optional<std::filesystem::path> sign_in_folder(const Surroundings& around) {
    // Taken exactly as given: a relative path is accepted and no `pellora` is appended, unlike the
    // two fallbacks below.
    if (auto given = around.var("PELLORA_CONFIG_DIR")) return std::filesystem::path(*given);
    // An empty or relative value is passed over, so the search goes on to HOME.
    if (auto config = around.var("XDG_CONFIG_HOME"); config && config->starts_with('/'))
        return std::filesystem::path(*config) / "pellora";
    if (auto home = around.var("HOME"); home && home->starts_with('/'))
        return std::filesystem::path(*home) / ".config" / "pellora";
    return std::nullopt;
}

bool in_session(const Surroundings& around) { return around.var("PELLORA_AGENT_TOKEN").has_value(); }

std::string api_base_for_sign_in(const std::optional<std::string>& flag, const Surroundings& around) {
    std::string base = flag ? *flag : around.var("PELLORA_API_URL").value_or(PELLORA_DEFAULT_API_BASE);
    while (base.ends_with('/')) base.pop_back();
    return base;
}

std::optional<nlohmann::json> refuse_other_origin(const std::string& flag, const std::string& signed_in_base) {
    auto wanted = channels::api_origin(flag);
    auto own = channels::api_origin(signed_in_base);
    // Both addresses must yield an origin; if either can't be read, the answer is a refusal, not a
    // match.
    if (wanted && own && *wanted == *own) return std::nullopt;
    return error_object("api_origin_mismatch",
                        fmt::format("This sign-in belongs to {}; --api-url can’t send it to another server.",
                                    own ? *own : channels::backend_origin_of(signed_in_base)));
}

}  // namespace pellora::cli
