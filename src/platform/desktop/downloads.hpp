#pragma once

#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace pellora::platform::desktop {

// Every download the view starts, whether from the interface or from a page
// an agent wrote in one of its frames, asks where to go in the desktop's save
// dialog: nothing is written unless the person chooses a place, and a dialog
// dismissed cancels the download.
void ask_where_downloads_go(WebKitWebContext* context);

// The name the save dialog proposes for a download. The suggestion comes from
// the page (its link or its server), so only its last path part is kept,
// without control characters, surrounding spaces or leading dots (a proposal
// never names a hidden file), at most 255 bytes of whole UTF-8 characters;
// "download" when nothing is left.
[[nodiscard]] std::string proposed_download_name(std::string_view suggested);

}  // namespace pellora::platform::desktop
