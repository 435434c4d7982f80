#pragma once

// What the app and its extension in the web process say to each other: one
// message, a batch of events for the page. Its parameters are two byte
// arrays, "(ayay)": the batch's JSON text (UTF-8) and the bytes the batch
// names (see page_batch.hpp). The extension answers once the page has
// handled the batch, or can't (no page of the app's own in the view).
namespace pellora::platform::desktop {

inline constexpr const char* page_batch_message = "pellora.batch";
inline constexpr const char* page_batch_parameters = "(ayay)";

}  // namespace pellora::platform::desktop
