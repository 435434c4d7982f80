#include "platform/default_handler.hpp"

#include <memory>

#include <fmt/format.h>
#include <gio/gio.h>

namespace pellora::platform {

std::string file_uri(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri;
    g_free(uri);
    g_object_unref(file);
    return out;
}

std::expected<void, std::string> launch_default_handler(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    // The message is copied into text first, since g_error_free releases the string it is read
    // from.
    std::string text = fmt::format("Could not open {}: {}", uri, error ? error->message : "no handler");
    if (error) g_error_free(error);
    return std::unexpected(text);
}

}  // namespace pellora::platform
