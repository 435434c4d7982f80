/*
 * Produces the page's text: ordered records are written out early, before their key order can be
 * lost, and answer_text returns such text unchanged.
 */
#include "app/router/command_table.hpp"
#include "core/written_json.hpp"

namespace pellora::app {

BodyResult answer_ordered(const nlohmann::ordered_json& value) {
    return core::written_json(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string answer_text(const nlohmann::json& value) {
    if (const auto* text = core::written_text(value)) return std::string(text->begin(), text->end());
    return value.dump();
}

}  // namespace pellora::app
