#pragma once

// What the app and its extension in the web process say to each other: one
// message, a batch of events for the page. Its parameters, "(ayt)", are the
// batch's JSON text (UTF-8) and how many bytes the batch names (see
// page_batch.hpp). Those wait at the start of the memory the app shares
// with the web process (shared_bytes.hpp), whose descriptor comes with
// every message that names any. The extension answers once the page has
// handled the batch, or can't (no page of the app's own in the view).
namespace pellora::platform::desktop {

inline constexpr const char* page_batch_message = "pellora.batch";
inline constexpr const char* page_batch_parameters = "(ayt)";

}  // namespace pellora::platform::desktop
