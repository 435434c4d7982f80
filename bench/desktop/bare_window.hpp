#pragma once

#include <functional>
#include <string>

// The comparison point of the benchmarks: a plain GTK window with a web view
// and one script message handler with reply, as a minimal WebKitGTK
// application writes it. The page is loaded from a string.
//   on_message(text) answers the JSON text the page's promise resolves with.
void run_bare_window(const std::string& page, std::function<std::string(const std::string&)> on_message,
                     std::function<bool()> keep_running);

