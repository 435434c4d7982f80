#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/app_handle.hpp"

namespace pellora::platform::desktop {

// One file answered over app://.
struct SchemeFile {
    std::string bytes;
    std::string content_type;
};

// The answer to one call of the page: `json` is the JSON text of the value
// (ok) or of the rejection (a {code, message} object or a plain text).
// Callable from any thread; only the first answer counts.
using IpcAnswer = std::function<void(bool ok, std::string json)>;

struct HostOptions {
    std::string window_label = "main";
    std::string title;
    int width = 1200;
    int height = 800;
    int min_width = 800;
    int min_height = 600;
    // The default icon of the program's windows: RGBA pixels, rows top to
    // bottom; empty leaves the desktop's generic icon.
    std::span<const unsigned char> icon_rgba;
    int icon_width = 0;
    int icon_height = 0;
    std::string application_name;  // told to WebDriver; equals the capabilities' browserName
    int version[3] = {0, 0, 0};
    // Web storage and caches; without them the view keeps nothing.
    std::optional<std::filesystem::path> web_data_dir;
    std::optional<std::filesystem::path> web_cache_dir;
    bool automation = false;
    // Sent with every app:// answer; empty sends none.
    std::string content_security_policy;
    bool developer_tools = false;
    // Scrolling areas drawn on layers of their own, which scroll off the
    // main thread. Painting on the CPU, a scrolling area whose content keeps
    // growing (a streamed chat reply followed to its end) costs its layer
    // new tiles at every frame: a frame every 22-24 ms against 18 drawn into
    // the page's own layer, where scrolling a long list is no slower.
    bool composited_scrolling = true;
    // The folder of the app's extension for the web process, which hands the
    // page its events; without it they go by script.
    std::optional<std::filesystem::path> web_extensions_dir;
    // Tells the native side when the page's first script runs (benchmarks).
    bool trace_first_script = false;
    // Answers app://localhost/<path>; runs on the main thread.
    std::function<std::optional<SchemeFile>(std::string_view path)> serve;
    // One `invoke` of the top document, its arguments as the JSON text the
    // page sent; runs on the main thread and must not block.
    std::function<void(std::string name, std::string args_json, IpcAnswer answer)> on_invoke;
    // Called on the main thread when a message of the page arrives (benchmarks).
    std::function<void()> on_message_arrival;
    // Links the view refuses to show go here (the desktop's default handler).
    std::function<void(std::string uri)> open_outside;
    // Files dropped on the window, before the page hears of them (they join
    // what the page may read); runs on the main thread.
    std::function<void(const std::vector<std::filesystem::path>& paths)> allow_dropped_files;
};

// The window `main` with its web view, the app:// scheme, the bridge
// `window.__PELLORA_IPC__` and event delivery. Create it on the main thread
// after init_gtk; it lives until the process ends.
class DesktopHost : public AppHandle {
public:
    [[nodiscard]] static std::shared_ptr<DesktopHost> create(HostOptions options);
    ~DesktopHost() override = default;

    // Runs the GTK main loop until the window is closed or quit() is called.
    virtual void run() = 0;
    virtual void quit() = 0;
};

// Initialises GTK; false when no display can be opened.
[[nodiscard]] bool init_gtk(int& argc, char**& argv);

// Opens an address with the desktop's default handler (xdg-open's choice).
void open_with_default_handler(const std::string& uri);

}  // namespace pellora::platform::desktop
