/*
 * Answers the commands for visibility settings, the site folder and declined changes, and supplies
 * reject_visibility to the other visibility commands. Arguments the table cannot check fully, such
 * as the items of an array, are checked here before the visibility code is called. Most answers
 * are built as ordered JSON, which keeps the keys in the order they were added.
 */
#include "app/commands/visibility_commands.hpp"

#include "providers/agent_program.hpp"
#include "providers/assistants/assistants.hpp"
#include "providers/registry.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/asks/assistant_choices.hpp"
#include "visibility/declined.hpp"
#include "visibility/folder_inspection.hpp"
#include "visibility/visibility_settings.hpp"

using nlohmann::json;

namespace pellora::app {

Rejection reject_visibility(const visibility::VisibilityError& error) {
    // The replace handler puts a substitute character in place of invalid UTF-8; with the default
    // handler, dump would throw while reporting an error.
    return {visibility::visibility_error_json(error).dump(-1, ' ', false, json::error_handler_t::replace)};
}

namespace {

// A missing or null argument gives nullopt, while an empty text stays a present value.
std::optional<std::string> optional_text_arg(const CommandInput& input, std::size_t i) {
    return input.args[i].is_string() ? std::optional(input.args[i].get<std::string>()) : std::nullopt;
}

// The row decodes the argument as an array; its items must be texts.
std::expected<std::vector<std::string>, Rejection> text_items(const CommandInput& input, std::size_t i,
                                                              std::string_view key, std::string_view command) {
    std::vector<std::string> out;
    for (const auto& item : input.args[i]) {
        // The first item that is not a text refuses the whole array: `["a", 3]` gives a rejection,
        // not a list with just `a`.
        if (!item.is_string()) return std::unexpected(invalid_args(key, command, "invalid type: expected a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Shared by the two setters, whose result always holds a config on success. The getter cannot use
// it, since its config may be absent.
BodyResult config_answer(const visibility::VisibilityResult<visibility::Config>& config) {
    if (!config) return std::unexpected(reject_visibility(config.error()));
    return answer_ordered(visibility::config_json(*config));
}

}  // namespace

BodyResult visibility_assistants_command(CommandInput& input) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& choice : visibility::current_assistants(*input.rt, providers::find_agent_sidecar()))
        out.push_back(providers::assistant_choice_json(choice));
    return answer_ordered(out);
}

BodyResult visibility_config_get_command(CommandInput& input) {
    auto config = visibility::visibility_config_get(input.rt->data_dir, text_arg(input, 0));
    if (!config) return std::unexpected(reject_visibility(config.error()));
    // There are two layers: the result was checked above, and the optional inside it may be empty,
    // which answers null rather than an error.
    return answer_ordered(*config ? visibility::config_json(**config) : nlohmann::ordered_json(nullptr));
}

BodyResult visibility_config_set_command(CommandInput& input) {
    return config_answer(visibility::visibility_config_set(*input.rt, text_arg(input, 0), optional_text_arg(input, 1),
                                                           optional_text_arg(input, 2)));
}

BodyResult visibility_answers_set_command(CommandInput& input) {
    // Checked before the setter runs, so a bad list changes no settings.
    auto assistants = text_items(input, 2, "assistants", "visibility_answers_set");
    if (!assistants) return std::unexpected(assistants.error());
    return config_answer(
        visibility::visibility_answers_set(*input.rt, text_arg(input, 0), optional_text_arg(input, 1), *assistants));
}

BodyResult visibility_folder_inspect_command(CommandInput& input) {
    auto inspection = visibility::inspect_site_folder(text_arg(input, 0));
    if (!inspection) return std::unexpected(reject_visibility(inspection.error()));
    return answer_ordered(visibility::folder_inspection_json(*inspection));
}

BodyResult visibility_prune_declined_command(CommandInput& input) {
    auto passing = text_items(input, 1, "passing", "visibility_prune_declined");
    // The rejection from text_items is passed on, and nothing is pruned.
    if (!passing) return std::unexpected(passing.error());
    auto dropped = visibility::visibility_prune_declined(*input.rt, text_arg(input, 0), *passing);
    if (!dropped) return std::unexpected(reject_visibility(dropped.error()));
    return json{{"dropped", *dropped}};
}

}  // namespace pellora::app
