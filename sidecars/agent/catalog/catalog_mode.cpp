/*
 * Turns the provider table into one JSON object and writes it as a line to standard output.
 * catalog_line builds the object afresh on each call, and run_catalog_mode writes it and turns the
 * outcome into an exit status.
 */
#include "catalog/catalog_mode.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "catalog/provider_address.hpp"
#include "login/login_table.hpp"
#include "protocol/line_io.hpp"

namespace pellora::agent {

nlohmann::json catalog_line() {
    nlohmann::json providers = nlohmann::json::array();
    for (const auto& provider : known_providers()) {
        nlohmann::json models = nlohmann::json::array();
        for (const auto& model : provider.models) {
            nlohmann::json entry = {{"id", model.id},
                                    {"name", model.name},
                                    {"contextWindow", model.context_window},
                                    {"maxTokens", model.max_tokens},
                                    {"reasoning", model.reasoning},
                                    {"input", model.input}};
            // The key is left out, not sent as an empty list, when a model offers no choice of
            // effort: "grok-4" has "reasoning" true and no "thinkingLevels". A reader must accept
            // its absence.
            if (!model.thinking_levels.empty()) entry["thinkingLevels"] = model.thinking_levels;
            models.push_back(std::move(entry));
        }
        providers.push_back({{"id", provider.id},
                             {"name", provider.name},
                             {"api", provider.api},
                             {"baseUrl", known_provider_base(provider)},
                             // Offered only where this program has a sign-in it may do.
                             {"signIn", provider.sign_in && login_flow_available(provider.id)},
                             {"models", std::move(models)}});
    }
    return {{"t", "catalog"}, {"providers", std::move(providers)}};
}

// A failed write gives status 1, so the caller can tell a lost catalogue from a delivered one.
int run_catalog_mode() { return LineWriter(STDOUT_FILENO).write_line(catalog_line().dump()) ? 0 : 1; }

}  // namespace pellora::agent
