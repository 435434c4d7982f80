/*
 * Turns one page view of an open session into an exported picture. The view is found under the
 * session's meta lock and its address and allowed origin are copied into a request, so the lock is
 * already released when the export runs. The viewport picks the sizes, and the platform's exporter
 * supplies the result or the error.
 */
#include "sessions/export/view_export.hpp"

#include "core/try.hpp"
#include "platform/page_exporter.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"

namespace pellora::sessions {

core::CommandResult<std::string> view_export_body(SessionRuntime& rt, std::string_view session_id,
                                                  std::string_view view_id, std::string_view viewport) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    platform::PageExportRequest request;
    {
        std::lock_guard lock(session->meta_lock);
        const ViewMeta* view = nullptr;
        for (const auto& candidate : session->meta.views)
            if (candidate.id == view_id) view = &candidate;
        if (!view) return std::unexpected(core::command_error("not_found", "This view is no longer in the session."));
        if (view->kind != "page" || !view->file)
            return std::unexpected(core::command_error("usage", "Only pages can be exported."));
        PanelAddresses addresses = session->panel_addresses();
        request.url = addresses.view_base + encode_url_path(*view->file);
        request.allowed_origin = addresses.origin;
    }
    // Stops a request whose address has no http scheme, as when the base is empty and just the
    // file's path is left.
    if (!request.url.starts_with("http://") || request.allowed_origin.empty())
        return std::unexpected(core::command_error("internal", "The view's address is invalid."));
    const bool mobile = viewport == "mobile";
    request.width = mobile ? 360 : 1280;
    request.height = mobile ? 640 : 800;
    // Whole multiples of the page size keep the proportions: 360×3 = 1080 and 640×3 = 1920 for
    // mobile, 1280×2 = 2560 and 800×2 = 1600 otherwise.
    request.png_width = mobile ? 1080 : 2560;
    request.png_height = mobile ? 1920 : 1600;
    auto exporter = platform::page_exporter();
    if (!exporter)
        return std::unexpected(
            core::command_error("export", "Couldn't open the page for export: this build has no page window."));
    return exporter->export_page(request);
}

}  // namespace pellora::sessions
