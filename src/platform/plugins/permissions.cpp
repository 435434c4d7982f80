/*
 * Decides what the page may ask for, refusing whatever is not expressly listed. One check compares
 * a plug-in command, its window and its page origin with a fixed table; the other looks at the
 * text of an address that the opener is about to launch. Both depend on their arguments and
 * constants alone, with no state between calls, so they can run on any thread.
 */
#include "platform/plugins/permissions.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace pellora::platform {
namespace {

// One permitted pair. Both parts must match exactly, including case, and there are no wildcards: a
// grant for store get does not cover get_store. A new plug-in command stays refused until its pair
// is added to the table.
struct Grant {
    std::string_view plugin;
    std::string_view command;
};

// Every plug-in command the page of the main window may call. Commands that
// change windows, write files, show message or save dialogs, or end the
// process are deliberately absent.
constexpr std::array k_grants = std::to_array<Grant>({
    {"app", "version"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"event", "emit"},
    {"event", "emit_to"},
    {"deep-link", "get_current"},
    {"dialog", "open"},
    {"fs", "read_file"},
    {"fs", "stat"},
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
    {"process", "restart"},
    {"sql", "load"},
    {"sql", "execute"},
    {"sql", "select"},
    {"sql", "close"},
    {"store", "load"},
    {"store", "get_store"},
    {"store", "set"},
    {"store", "get"},
    {"store", "has"},
    {"store", "delete"},
    {"store", "clear"},
    {"store", "reset"},
    {"store", "keys"},
    {"store", "values"},
    {"store", "entries"},
    {"store", "length"},
    {"store", "reload"},
    {"store", "save"},
    {"updater", "check"},
    {"updater", "download"},
    {"updater", "install"},
    {"updater", "download_and_install"},
});

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    // Needed before std::equal, which takes its length from the prefix and would read past the end
    // of a shorter text.
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        // The casts matter because tolower is undefined for negative values, which a plain char
        // holds for bytes above 127 where char is signed.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

std::expected<void, std::string> check_grant(std::string_view plugin, std::string_view command,
                                             std::string_view window_label, PageOrigin origin) {
    bool listed = std::ranges::any_of(k_grants, [&](const Grant& g) { return g.plugin == plugin && g.command == command; });
    // All three conditions must hold. The refusal below has the same wording whichever one failed,
    // so the page learns the command but not the reason.
    if (listed && window_label == "main" && origin == PageOrigin::local) return {};
    return std::unexpected(fmt::format("Command plugin:{}|{} not allowed by ACL", plugin, command));
}

// Looks only at the characters and the start of the address and does not parse the rest. Bytes
// above 0x7f pass.
bool opener_allows_url(std::string_view url) {
    // Control characters and blanks never belong in an address handed to
    // another program.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"})
        if (starts_with_ignoring_case(url, scheme)) return url.size() > scheme.size();
    return false;
}

}  // namespace pellora::platform
