/*
 * Converts the arguments of the proposal commands and passes them to the visibility code. Reading
 * the state or a change needs only the data folder, while apply, undo and dismiss get the whole
 * runtime. Errors from that code become rejections through reject_visibility; malformed decisions
 * are refused before it is called.
 */
#include "app/commands/visibility_apply_commands.hpp"

#include "app/commands/visibility_commands.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/apply.hpp"
#include "visibility/dismissed.hpp"
#include "visibility/proposal_state.hpp"
#include "visibility/undo.hpp"

using nlohmann::json;

namespace pellora::app {
namespace {

BodyResult answer_visibility(visibility::VisibilityResult<json> result) {
    if (!result) return std::unexpected(reject_visibility(result.error()));
    return std::move(*result);
}

// Each decision is {changeId, decision, sha256?}, the first two texts.
std::expected<std::vector<visibility::Decision>, Rejection> decisions_arg(const json& items) {
    std::vector<visibility::Decision> out;
    // One bad item refuses the whole list, so a partly decoded list never reaches
    // visibility_apply. An empty array gives an empty list.
    for (const auto& item : items) {
        // Points into the item without copying; null when the item is no object, the key is
        // missing or its value is not a text.
        auto text = [&](const char* key) -> const json* {
            auto it = item.is_object() ? item.find(key) : item.end();
            return item.is_object() && it != item.end() && it->is_string() ? &*it : nullptr;
        };
        const json* id = text("changeId");
        const json* decision = text("decision");
        if (!id || !decision)
            return std::unexpected(invalid_args("decisions", "visibility_apply",
                                                "each decision needs the texts changeId and decision"));
        visibility::Decision parsed{id->get<std::string>(), decision->get<std::string>(), std::nullopt};
        // Calling find is valid here because both texts were found, which proves the item is an
        // object. A null sha256 counts as a missing one.
        if (auto sha = item.find("sha256"); sha != item.end() && !sha->is_null()) {
            if (!sha->is_string())
                return std::unexpected(invalid_args("decisions", "visibility_apply", "sha256 is a text or null"));
            parsed.sha256 = sha->get<std::string>();
        }
        out.push_back(std::move(parsed));
    }
    return out;
}

}  // namespace

BodyResult visibility_state_command(CommandInput& input) {
    auto state = visibility::visibility_state(input.rt->data_dir, text_arg(input, 0));
    if (!state) return std::unexpected(reject_visibility(state.error()));
    return answer_ordered(*state);
}

BodyResult visibility_change_command(CommandInput& input) {
    return answer_visibility(
        visibility::visibility_change(input.rt->data_dir, text_arg(input, 0), text_arg(input, 1), text_arg(input, 2)));
}

BodyResult visibility_apply_command(CommandInput& input) {
    auto decisions = decisions_arg(input.args[2]);
    // The error is already a Rejection, so it goes on unchanged.
    if (!decisions) return std::unexpected(decisions.error());
    return answer_visibility(
        visibility::visibility_apply(*input.rt, text_arg(input, 0), text_arg(input, 1), *decisions, text_arg(input, 3)));
}

BodyResult visibility_undo_command(CommandInput& input) {
    return answer_visibility(
        visibility::visibility_undo(*input.rt, text_arg(input, 0), text_arg(input, 1), text_arg(input, 2)));
}

BodyResult visibility_dismiss_command(CommandInput& input) {
    auto keys = visibility::visibility_dismiss(*input.rt, text_arg(input, 0), text_arg(input, 1));
    if (!keys) return std::unexpected(reject_visibility(keys.error()));
    return json{{"dismissed", *keys}};
}

}  // namespace pellora::app
