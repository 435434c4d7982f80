/*
 * Connects the interface's provider commands to the provider registry. Arguments are read by
 * position, the providers code does the work, and its result becomes the answer or a rejection.
 * Commands that alter the registered providers pass through `changed`, which also notifies the
 * built-in agents on success; sign-in does this through a hook instead. Removal also reaches into
 * the open sessions to cancel the provider's image jobs, and the commands about Codex first look
 * for its program on the login path.
 */
#include "app/commands/provider_commands.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "providers/agent_catalog.hpp"
#include "providers/agent_choices.hpp"
#include "providers/agent_program.hpp"
#include "providers/codex_status.hpp"
#include "providers/key_drafts.hpp"
#include "providers/local_detect.hpp"
#include "providers/provider_commands.hpp"
#include "providers/providers_state.hpp"
#include "providers/registry.hpp"
#include "providers/signin_flow.hpp"
#include "sessions/chat/chat_deliveries.hpp"
#include "sessions/policy/credential_leases.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/terminals/agent_detect.hpp"
#include "sessions/terminals/login_path.hpp"

namespace pellora::app {

using nlohmann::json;

namespace {

providers::ProviderRegistry& registry_of(const CommandInput& input) { return *input.rt->providers; }

// Anything but a string counts as absent, so a number here is dropped like null and not rejected.
std::optional<std::string> optional_text(const CommandInput& input, std::size_t i) {
    return input.args[i].is_string() ? std::optional(input.args[i].get<std::string>()) : std::nullopt;
}

// A list-of-texts argument; the row decodes it as an array (or any value
// when it may be null).
std::expected<std::optional<std::vector<std::string>>, Rejection> text_list(const CommandInput& input, std::size_t i,
                                                                            std::string_view key,
                                                                            std::string_view command) {
    const json& value = input.args[i];
    // Null is a success without a list, an empty array a success with an empty list, and the error
    // side is left for malformed input.
    if (value.is_null()) return std::nullopt;
    if (!value.is_array()) return std::unexpected(invalid_args(key, command, "invalid type: expected a sequence"));
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) return std::unexpected(invalid_args(key, command, "invalid type: expected a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The answer, and the built-in agents told when it is one.
BodyResult changed(const CommandInput& input, core::CommandResult<json> result) {
    // The result is tested before the move below gives it away. A failed command does not notify
    // the agents.
    if (result) sessions::notify_agents_providers_changed(*input.rt);
    return answer_result(std::move(result));
}

// Raises the cancel flag of every running image job of the provider in the
// open sessions; answers how many.
std::size_t cancel_provider_jobs(sessions::SessionRuntime& rt, const std::string& provider_id) {
    std::vector<std::shared_ptr<sessions::OpenSession>> sessions;
    {
        // Just the shared pointers are copied under this lock. They keep the sessions alive
        // afterwards, and no session lock is taken while the table is locked, so the two kinds of
        // lock get no order between them here.
        std::lock_guard lock(rt.open_sessions_lock);
        for (const auto& [id, session] : rt.open_sessions) sessions.push_back(session);
    }
    std::size_t cancelled = 0;
    for (const auto& session : sessions) {
        std::vector<std::string> views;
        {
            // The matching view ids are collected and this lock is released before the next one is
            // taken, so the two session locks are not held together here.
            std::lock_guard lock(session->meta_lock);
            for (const auto& view : session->meta.views)
                if (view.job && view.job->state == "running" && view.job->provider_id == provider_id)
                    views.push_back(view.id);
        }
        std::lock_guard lock(session->running_view_jobs_lock);
        // A job can end between the two locks, so an id without a flag is passed over and not
        // counted: three running views with two flags found add 2. Nothing here waits for a job to
        // stop after its flag is raised.
        for (const auto& view_id : views)
            if (auto flag = session->running_view_jobs.find(view_id); flag != session->running_view_jobs.end()) {
                flag->second->store(true);
                ++cancelled;
            }
    }
    return cancelled;
}

// The version probe runs only when the program was found; otherwise the status is built with no
// program and no version.
nlohmann::ordered_json read_codex_status(sessions::SessionRuntime& rt) {
    std::string path = sessions::agent_login_path(rt, true);
    auto program = core::find_executable_on_path(path, "codex");
    std::optional<std::string> version;
    if (program) version = sessions::spawn_version_probe(*program, path);
    return providers::codex_status(program, path, version);
}

}  // namespace

BodyResult providers_list_command(CommandInput& input) { return providers::providers_list_json(registry_of(input)); }

BodyResult providers_test_command(CommandInput& input) {
    return answer_result(providers::providers_test(registry_of(input), text_arg(input, 0), optional_text(input, 1),
                                                   optional_text(input, 2), optional_text(input, 3)));
}

BodyResult providers_discard_draft_command(CommandInput& input) {
    providers::providers_discard_draft(registry_of(input), text_arg(input, 0));
    return json(nullptr);
}

// Both lists are decoded before the registry is touched, so a malformed one adds nothing. Null
// roles become an empty list, but null models stay distinct from an empty list when they are
// passed on.
BodyResult providers_add_command(CommandInput& input) {
    auto roles = text_list(input, 2, "roles", "providers_add");
    if (!roles) return std::unexpected(roles.error());
    auto models = text_list(input, 3, "models", "providers_add");
    if (!models) return std::unexpected(models.error());
    return changed(input, providers::providers_add(registry_of(input), text_arg(input, 0), optional_text(input, 1),
                                                   roles->value_or(std::vector<std::string>{}), *models));
}

BodyResult providers_retest_command(CommandInput& input) {
    return changed(input, providers::providers_retest(registry_of(input), text_arg(input, 0)));
}

BodyResult providers_replace_command(CommandInput& input) {
    auto result = providers::providers_replace(registry_of(input), text_arg(input, 0), text_arg(input, 1));
    // A key that failed its test changed nothing, but the agents hear of it all the same.
    return changed(input, std::move(result));
}

BodyResult providers_remove_command(CommandInput& input) {
    const std::string& id = text_arg(input, 0);
    // Jobs are cancelled even when the removal then fails.
    std::size_t cancelled = cancel_provider_jobs(*input.rt, id);
    auto removed = providers::remove_provider(registry_of(input), id);
    // The count goes into the answer only after a successful removal. On failure the caller gets
    // just the error, though flags may already be raised.
    if (removed) (*removed)["cancelled"] = cancelled;
    return changed(input, std::move(removed));
}

BodyResult providers_signout_command(CommandInput& input) {
    return changed(input, providers::providers_signout(registry_of(input), text_arg(input, 0)));
}

BodyResult providers_set_role_command(CommandInput& input) {
    return changed(input, providers::providers_set_role(registry_of(input), text_arg(input, 0), optional_text(input, 1),
                                                        optional_text(input, 2), optional_text(input, 3)));
}

BodyResult providers_add_codex_command(CommandInput& input) {
    auto roles = text_list(input, 0, "roles", "providers_add_codex");
    if (!roles) return std::unexpected(roles.error());
    // Comes after the roles check, so a malformed argument costs no path lookup or version probe.
    auto status = read_codex_status(*input.rt);
    return changed(input, providers::providers_add_codex(registry_of(input), status,
                                                         roles->value_or(std::vector<std::string>{})));
}

// Passes on just whether codex is on the path, without the version probe that the status command
// makes.
BodyResult providers_detect_command(CommandInput& input) {
    std::string path = sessions::agent_login_path(*input.rt, false);
    return providers::detect_local_providers(core::find_executable_on_path(path, "codex").has_value());
}

BodyResult providers_codex_status_command(CommandInput& input) { return json(read_codex_status(*input.rt)); }

BodyResult providers_open_terminal_command(CommandInput&) {
    // Linux: the desktop's default terminal (x-terminal-emulator) instead of macOS's Terminal.
    if (auto failed = providers::open_terminal_window())
        return std::unexpected(reject(core::command_error(
            "internal", fmt::format("Couldn’t open a terminal ({}). Open one yourself and run codex login.", *failed))));
    return json(nullptr);
}

BodyResult providers_signin_start_command(CommandInput& input) {
    // The hooks hold a weak pointer, so they do not keep the runtime alive. Each hook locks it for
    // the length of its own call.
    std::weak_ptr<sessions::SessionRuntime> weak = input.rt;
    providers::SignInHooks hooks;
    hooks.emit = [weak](const json& payload) {
        if (auto rt = weak.lock()) rt->emit("provider://signin", payload);
    };
    hooks.answer_request = [weak](std::string_view provider, std::string_view op,
                                  const json& request) -> core::CommandResult<json> {
        auto rt = weak.lock();
        // This hook has to return a result, so a vanished runtime gives an error where the other
        // two hooks just do nothing.
        if (!rt) return std::unexpected(core::command_error("internal", "The application is closing."));
        // The one credential a sign-in may touch: its own account, not yet tied to a record.
        sessions::CredentialRefs refs{
            {std::string(provider), {sessions::CredentialRef::Kind::SignIn, 0, "signin:" + std::string(provider)}}};
        return sessions::answer_credential_lease(*rt->providers, refs, op, request);
    };
    hooks.providers_changed = [weak] {
        if (auto rt = weak.lock()) sessions::notify_agents_providers_changed(*rt);
    };
    // Passes the registry pointer itself, not the reference the other commands use. The answer
    // skips `changed`, as the `providers_changed` hook tells the agents.
    return answer_result(providers::providers_signin_start(input.rt->providers, text_arg(input, 0), std::move(hooks)));
}

BodyResult providers_signin_input_command(CommandInput& input) {
    return answer_result(providers::providers_signin_input(registry_of(input), text_arg(input, 0), text_arg(input, 1),
                                                           text_arg(input, 2)));
}

BodyResult providers_signin_cancel_command(CommandInput& input) {
    return answer_result(providers::providers_signin_cancel(registry_of(input), text_arg(input, 0)));
}

BodyResult providers_agent_choices_command(CommandInput& input) {
    // A catalog that can't be loaded is no error: the choices are then built from an empty one.
    auto catalog = providers::load_agent_catalog(providers::find_agent_sidecar());
    return providers::providers_agent_choices(registry_of(input), catalog ? *catalog : std::vector<providers::CatalogProvider>{});
}

}  // namespace pellora::app
