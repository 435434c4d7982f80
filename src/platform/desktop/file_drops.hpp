#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

typedef struct _GtkWidget GtkWidget;

namespace pellora::platform::desktop {

// Page events of files dragged onto the window.
inline constexpr std::string_view drag_enter_event = "window://drag-enter";
inline constexpr std::string_view drag_over_event = "window://drag-over";
inline constexpr std::string_view drag_leave_event = "window://drag-leave";
inline constexpr std::string_view drag_drop_event = "window://drag-drop";

struct FileDropOptions {
    // Tells the page; called on the main thread.
    std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
    // The dropped files become readable by the page before it hears of them.
    std::function<void(const std::vector<std::filesystem::path>&)> allow;
};

// Takes drags that carry file addresses (text/uri-list) away from the web
// view, so that a dropped file never loads in the view (nor, through the
// navigation policy, in another program), and hands their local paths to the
// page as events instead. Other drags keep the view's own handling.
void watch_file_drops(GtkWidget* view, FileDropOptions options);

// The local paths among the lines of a text/uri-list (file: addresses only).
[[nodiscard]] std::vector<std::filesystem::path> local_paths_of_uri_list(const std::vector<std::string>& uris);

}  // namespace pellora::platform::desktop
