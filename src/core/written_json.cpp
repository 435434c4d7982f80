#include "core/written_json.hpp"

#include <cstdint>

namespace pellora::core {
namespace {

// Marks a binary value as JSON text. Values decoded from the page or read
// from files are never binary, so nothing else carries it.
constexpr std::uint64_t written_subtype = 0x4F;

}  // namespace

nlohmann::json written_json(std::string text) {
    return nlohmann::json::binary(nlohmann::json::binary_t::container_type(text.begin(), text.end()), written_subtype);
}

const nlohmann::json::binary_t* written_text(const nlohmann::json& value) {
    if (!value.is_binary()) return nullptr;
    const auto& binary = value.get_binary();
    return binary.has_subtype() && binary.subtype() == written_subtype ? &binary : nullptr;
}

nlohmann::json with_written_member(const nlohmann::json& object, std::string_view key, std::string_view value_text) {
    std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // An object's text ends in '}'; the member goes in before it.
    text.pop_back();
    if (text.size() > 1) text += ',';
    text += nlohmann::json(key).dump();
    text += ':';
    text += value_text;
    text += '}';
    return written_json(std::move(text));
}

}  // namespace pellora::core
