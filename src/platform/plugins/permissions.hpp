#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pellora::platform {

// Where the calling page came from: only the application's own embedded files
// count as local.
enum class PageOrigin { local, remote };

// Whether the page in the window `window_label` may call `command` of the
// plug-in `plugin` (the page's "plugin:<plugin>|<command>"). The table is fixed
// in the program: only the window `main`, only local pages, and only the
// commands the interface uses. A refusal carries the text the page receives.
[[nodiscard]] std::expected<void, std::string> check_grant(std::string_view plugin, std::string_view command,
                                                           std::string_view window_label, PageOrigin origin);

// The opener may open only mailto:, tel:, http: and https: addresses.
[[nodiscard]] bool opener_allows_url(std::string_view url);

}  // namespace pellora::platform
