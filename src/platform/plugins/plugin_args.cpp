/*
 * Checks values that arrive from the page before plug-ins use them: one function takes a text
 * argument out of the call's JSON, the other turns a bare name into a path in the data folder.
 * Both return an error sentence instead of throwing.
 */
#include "platform/plugins/plugin_args.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pellora::platform {

std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view name) {
    // Arguments that are not an object count as missing. A number is not converted to text, and an
    // empty string is accepted.
    if (!args.is_object()) return std::unexpected(fmt::format("Missing text argument \"{}\".", name));
    auto it = args.find(std::string(name));
    if (it == args.end() || !it->is_string())
        return std::unexpected(fmt::format("Missing text argument \"{}\".", name));
    return it->get<std::string>();
}

std::expected<std::filesystem::path, std::string> data_file_path(const std::filesystem::path& data_dir,
                                                                 std::string_view name) {
    bool plain = !name.empty() && name != "." && name != ".." && name.size() <= 255;
    // Refusing the slash also keeps the join below inside the folder, because joining an absolute
    // path would drop data_dir altogether. The 255 limit counts bytes, so accented letters use
    // more than one.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) plain = false;
    if (!plain) return std::unexpected(fmt::format("\"{}\" is not a plain file name in the data folder.", name));
    return data_dir / std::string(name);
}

}  // namespace pellora::platform
