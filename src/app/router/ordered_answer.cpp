#include "app/router/command_table.hpp"

namespace pellora::app {
namespace {

// Marks a body's value as JSON text already written in its declared order.
// Values decoded from the page are never binary, so no other answer has it.
constexpr std::uint64_t ordered_text_subtype = 0x4F;

}  // namespace

BodyResult answer_ordered(const nlohmann::ordered_json& value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return nlohmann::json::binary(nlohmann::json::binary_t::container_type(text.begin(), text.end()),
                                  ordered_text_subtype);
}

std::string answer_text(const nlohmann::json& value) {
    if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == ordered_text_subtype)
        return std::string(value.get_binary().begin(), value.get_binary().end());
    return value.dump();
}

}  // namespace pellora::app
