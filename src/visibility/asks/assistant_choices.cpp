/*
 * Joins the runtime's providers with the agent program's catalogue; a catalogue that can't be
 * loaded counts as empty and is no error.
 */
#include "visibility/asks/assistant_choices.hpp"

#include "providers/agent_catalog.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::visibility {

std::vector<providers::AssistantChoice> current_assistants(const sessions::SessionRuntime& rt,
                                                           const std::optional<std::filesystem::path>& program) {
    auto catalog = providers::load_agent_catalog(program);
    // Static, because listed may refer to it for the rest of the call.
    static const std::vector<providers::CatalogProvider> none;
    const auto& listed = catalog ? *catalog : none;
    return rt.providers ? providers::list_assistants(*rt.providers, listed) : providers::choose_assistants({}, {}, listed);
}

}  // namespace pellora::visibility
