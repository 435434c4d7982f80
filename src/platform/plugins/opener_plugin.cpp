/*
 * Hands addresses and files over to the desktop's own programs. An address must first pass the
 * scheme check from the permissions code; a path must be absolute and exist. Launching and D-Bus
 * calls can block, so both commands do that work in a task, which then replies with null or an
 * error sentence. Showing an item falls through three steps, each tried only when the one before
 * it failed.
 */
#include "platform/plugins/opener_plugin.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "platform/default_handler.hpp"
#include "platform/plugins/permissions.hpp"
#include "platform/plugins/plugin_args.hpp"
#include "platform/tasks.hpp"

namespace pellora::platform {
namespace {

// unique_ptr skips its deleter for a null pointer, so g_error_free is not called when no error was
// set.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Returns false when there is no session bus, the call fails or no answer comes within 5000 ms;
// reveal then takes its next step. The GLib error is only freed, since its text is not used.
bool show_in_file_manager(const std::string& uri) {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!bus) return false;
    // The "^as" format reads a plain array of C strings up to a null pointer, so the closing
    // nullptr is required.
    const char* uris[] = {uri.c_str(), nullptr};
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
    // raw was still null after a successful connection, as GLib requires before it is passed
    // again. The owner now takes whatever the call stored there.
    error.reset(raw);
    g_object_unref(bus);
    if (!result) return false;
    g_variant_unref(result);
    return true;
}

std::expected<void, std::string> reveal(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone can still be shown.
    if (!path.is_absolute() || !std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return std::unexpected(fmt::format("{} does not exist.", path.string()));
    if (show_in_file_manager(file_uri(path))) return {};
    // No file manager on the bus: open the folder that holds the item.
    std::filesystem::path folder = path.parent_path();
    if (char* xdg_open = g_find_program_in_path("xdg-open")) {
        // The arguments go over as an array without a shell, so blanks or quotes in the folder
        // name need no escaping. For /home/a/x.pdf the folder passed is /home/a.
        const char* argv[] = {xdg_open, folder.c_str(), nullptr};
        gboolean started = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                                         nullptr, nullptr, nullptr);
        // argv points at this string, so it may be freed only after the spawn. started means that
        // the program was launched, not that it managed to open the folder.
        g_free(xdg_open);
        if (started) return {};
    }
    return launch_default_handler(file_uri(folder));
}

}  // namespace

void OpenerPlugin::call(std::string_view command, const nlohmann::json& args, PluginReply reply) {
    if (command == "open_url") {
        auto url = string_arg(args, "url");
        if (!url) return reply(std::unexpected(url.error()));
        // Checked before the task is queued, so a refused address does not reach the handler. Each
        // branch returns after replying or queueing, which keeps it to one reply per call.
        if (!opener_allows_url(*url))
            return reply(std::unexpected(fmt::format("Not allowed to open the address {}.", *url)));
        return run_blocking([url = *url, reply = std::move(reply)] {
            auto opened = launch_default_handler(url);
            // A JSON null is the success value here; the launch itself has nothing else to report.
            reply(opened ? PluginAnswer(nullptr) : std::unexpected(opened.error()));
        });
    }
    if (command == "reveal_item_in_dir") {
        auto path = string_arg(args, "path");
        if (!path) return reply(std::unexpected(path.error()));
        return run_blocking([path = *path, reply = std::move(reply)] {
            auto shown = reveal(path);
            reply(shown ? PluginAnswer(nullptr) : std::unexpected(shown.error()));
        });
    }
    reply(std::unexpected(fmt::format("Unknown opener command {}.", command)));
}

}  // namespace pellora::platform
