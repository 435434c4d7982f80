/*
 * Prepares what a one-shot agent job needs to reach the chosen assistants. route_job gathers
 * targets, custom provider entries and one credential per provider; lease_credentials turns that
 * credential map into the two callbacks through which the run obtains and gives back leases.
 */
#include "visibility/asks/ask_job.hpp"

#include <algorithm>

#include "providers/registry.hpp"
#include "sessions/chat/model_settings.hpp"
#include "sessions/policy/credential_leases.hpp"
#include "sessions/session_runtime.hpp"

using nlohmann::json;

namespace pellora::visibility {

RouteJob route_job(std::span<const providers::AssistantChoice> asked) {
    RouteJob job;
    for (const auto& choice : asked) {
        if (!choice.route) continue;
        const auto& route = *choice.route;
        job.targets.push_back(route.target);
        if (route.custom_entry) {
            // Two assistants on the same custom entry give one provider entry but two targets.
            bool listed = std::ranges::any_of(job.providers, [&](const json& p) { return p["id"] == route.custom_entry->id; });
            if (!listed) job.providers.push_back(sessions::agent_provider_json(*route.custom_entry));
        }
        auto provider = route.target.find("provider");
        // emplace leaves an existing key alone, which is what makes the first credential of a
        // provider win. A target without a text provider gets no lease.
        if (route.credential && provider != route.target.end() && provider->is_string())
            job.leases.emplace(provider->get<std::string>(), *route.credential);
    }
    return job;
}

providers::AskCredentials lease_credentials(const std::shared_ptr<sessions::SessionRuntime>& rt,
                                            const std::map<std::string, providers::CredentialRef>& leases) {
    sessions::CredentialRefs refs;
    for (const auto& [provider, credential] : leases) {
        // The account prefix decides the kind. Only a sign-in carries its stamp; an API key gets
        // 0.
        bool signin = credential.account.starts_with("signin:");
        refs.emplace(provider, sessions::CredentialRef{signin ? sessions::CredentialRef::Kind::SignIn
                                                              : sessions::CredentialRef::Kind::ApiKey,
                                                       signin ? credential.stamp : 0, credential.account});
    }
    // The callbacks hold the runtime weakly, so they neither keep it alive nor break once it is
    // gone: serve then returns an error and release does nothing. `refs` is copied into serve, so
    // the caller's map may go away.
    std::weak_ptr<sessions::SessionRuntime> weak = rt;
    providers::AskCredentials credentials;
    credentials.serve = [weak, refs](std::string_view op, const json& request) -> core::CommandResult<json> {
        auto runtime = weak.lock();
        if (!runtime || !runtime->providers)
            return std::unexpected(core::command_error("internal", "The application is closing."));
        return sessions::answer_credential_lease(*runtime->providers, refs, op, request);
    };
    credentials.release = [weak](const std::string& lease) {
        if (auto runtime = weak.lock(); runtime && runtime->providers)
            providers::release_credential_lease(runtime->providers->leases, lease);
    };
    return credentials;
}

}  // namespace pellora::visibility
