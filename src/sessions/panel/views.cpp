/*
 * Turns a file named by an agent into a panel view and keeps the session's view list up to date.
 * show_view settles path, kind, name and title before it takes the metadata lock, then updates the
 * view of that name or adds one, saves, and announces a copy after the lock is released. The text
 * helpers prepare names and titles: view_name_slug and trim_text read UTF-8 forward through
 * char_length, so a malformed byte is handled on its own instead of swallowing its neighbours.
 */
#include "sessions/panel/views.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"
#include "sessions/terminals/terminal_reader.hpp"
#include "sessions/panel/view_files.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::sessions {
namespace {

// Length of the UTF-8 sequence starting with `lead`, 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
    // Tested from the highest range down, since each test has only a lower bound: 0xE2 fails the
    // first and gives 3, while a continuation byte such as 0x80 falls through to 1.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Bytes of the character at the start of `text`; a malformed sequence
// counts as one byte.
std::size_t char_length(std::string_view text) {
    // `text` must not be empty, as its first byte is read. The length is capped at what is left,
    // so a cut-off "\xE2\x80" is tried as two bytes, fails the UTF-8 check and counts as one.
    std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text[0])), text.size());
    return n > 1 && core::is_valid_utf8(text.substr(0, n)) ? n : 1;
}

bool is_unicode_space(std::string_view ch) {
    static constexpr std::string_view spaces[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    // Covers U+2000 to U+200A, which are E2 80 80 to E2 80 8A. The last byte needs no lower bound
    // because callers pass a lead byte with its continuation bytes, and those start at 0x80.
    if (ch.size() == 3 && ch[0] == '\xE2' && ch[1] == '\x80' && static_cast<unsigned char>(ch[2]) <= 0x8A) return true;
    return std::find(std::begin(spaces), std::end(spaces), ch) != std::end(spaces);
}

constexpr std::string_view usage_files = "Only files in this session's views/ or work/ folder can be shown.";
constexpr std::string_view usage_kind =
    "Show an HTML page (.html), an image (.png .jpg .webp .gif .svg) or a video (.mp4 .webm .mov).";

std::string ascii_lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::string trim_text(std::string_view text) {
    // Gives the bytes taken by one white space character at the start, or 0 to end the loop, which
    // is also the answer for empty text.
    auto white_at_start = [&](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        unsigned char b = static_cast<unsigned char>(t[0]);
        if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
        std::size_t n = char_length(t);
        return n > 1 && is_unicode_space(t.substr(0, n)) ? n : 0;
    };
    while (std::size_t n = white_at_start(text)) text.remove_prefix(n);
    for (;;) {
        if (text.empty()) break;
        unsigned char b = static_cast<unsigned char>(text.back());
        if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
            text.remove_suffix(1);
            continue;
        }
        // Steps back over continuation bytes to the lead byte, looking at no more than four bytes,
        // the longest UTF-8 sequence. For a trailing E3 80 80 it moves back two bytes and all
        // three are removed; a lone non-ASCII byte is kept and ends the trimming.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
        if (start < text.size() - 1 && is_unicode_space(text.substr(start))) {
            text.remove_suffix(text.size() - start);
            continue;
        }
        break;
    }
    return std::string(text);
}

std::string view_name_slug(std::string_view text) {
    std::string out;
    // Adds a dash only if the last character isn't one already, so "a, b" gives "a-b".
    auto add_dash = [&] {
        if (out.empty() || out.back() != '-') out.push_back('-');
    };
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            char c = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.') out.push_back(c);
            else add_dash();
            ++i;
            continue;
        }
        std::size_t n = char_length(text.substr(i));
        std::string_view ch = text.substr(i, n);
        // The only non-ASCII characters whose lower case starts with an ASCII
        // letter: the Kelvin sign (k) and the dotted capital I (i + a dot).
        if (ch == "\xE2\x84\xAA") out.push_back('k');
        else if (ch == "\xC4\xB0") {
            out.push_back('i');
            add_dash();
        } else add_dash();
        i += n;
    }
    // Strips the dashes and dots left at the ends: " .My Page!." has become "-.my-page-." by now
    // and gives "my-page". Text made of nothing else gives an empty name, which callers must
    // handle.
    std::size_t start = out.find_first_not_of("-.");
    if (start == std::string::npos) return {};
    std::size_t end = out.find_last_not_of("-.");
    return out.substr(start, end - start + 1).substr(0, 64);
}

std::string_view view_kind_for_extension(std::string_view extension) {
    std::string ext = ascii_lower(std::string(extension));
    if (ext == "htm" || ext == "html") return "page";
    for (std::string_view e : {"png", "jpg", "jpeg", "gif", "svg", "webp", "avif"})
        if (ext == e) return "image";
    for (std::string_view e : {"mp4", "mov", "m4v", "webm"})
        if (ext == e) return "video";
    return {};
}

ToolResult show_view(OpenSession& session, std::string_view agent_id, const json& request) {
    const json* file_arg = request.is_object() && request.contains("file") ? &request["file"] : nullptr;
    if (!file_arg || !file_arg->is_string()) return tool_error("usage", "Name a file to show.", 400);
    const std::string file = file_arg->get<std::string>();

    std::error_code ec;
    // Resolves links and fails for a missing file, so the checks below judge the file's real place
    // and extension, not those of a link to it.
    fs::path canonical = fs::canonical(fs::path(file), ec);
    if (ec) return tool_error("not_found", fmt::format("{}: no such file.", file), 404);
    auto below = path_below(canonical, session.folder);
    if (!below || !core::is_valid_utf8(below->native()))
        return tool_error("usage", usage_files, 400, json{{"file", file}});
    std::string relative = below->generic_string();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Only success matters here: it shows that the file can be served from views/ or work/. The
    // relative path is what the view stores.
    if (!resolve_view_file(session.folder, relative)) return tool_error("usage", usage_files, 400, json{{"file", relative}});

    std::string extension = canonical.extension().native();
    if (!extension.empty()) extension.erase(0, 1);
    std::string_view kind = core::is_valid_utf8(extension) ? view_kind_for_extension(extension) : std::string_view{};
    // A folder holding an index.html passes the check above, so folders are turned away here, even
    // one named "site.html".
    if (kind.empty() || fs::is_directory(canonical, ec))
        return tool_error("usage", usage_kind, 400, json{{"file", relative}});

    std::string name;
    if (request.contains("name") && request["name"].is_string()) name = view_name_slug(request["name"].get<std::string>());
    else if (std::string stem = canonical.stem().native(); core::is_valid_utf8(stem)) name = view_name_slug(stem);
    else name = view_name_slug("view");
    if (name.empty()) name = "view";

    std::optional<std::string> title;
    if (request.contains("title") && request["title"].is_string()) {
        // A title with nothing left after cleaning counts as not given, so an update then keeps
        // the title the view already has.
        std::string cleaned = core::first_chars(
            core::sanitize_text(trim_text(request["title"].get<std::string>()), core::Newlines::ToSpace), 120);
        if (!cleaned.empty()) title = std::move(cleaned);
    }

    const std::uint64_t now = core::now_millis();
    ViewMeta copy;
    bool created = false;
    {
        // Search and change share one lock, so two calls with the same new name can't both miss it
        // and add it twice.
        std::lock_guard lock(session.meta_lock);
        auto& views = session.meta.views;
        auto it = std::find_if(views.begin(), views.end(), [&](const ViewMeta& v) { return v.name == name; });
        // Question and image views are refused before anything is changed, since an update would
        // overwrite their kind and file.
        if (it != views.end() && it->kind == "question")
            return tool_error("name_in_use", fmt::format("“{}” is a question; pick another --name.", name), 409);
        if (it != views.end() && it->kind == "images")
            return tool_error("name_in_use", fmt::format("“{}” is a set of images; pick another --name.", name), 409);
        if (it != views.end()) {
            // The id, name and creation time stay as they are, so the view keeps its identity when
            // it gets another file or agent.
            it->file = relative;
            it->kind = std::string(kind);
            it->agent_id = std::string(agent_id);
            it->updated_at = now;
            if (title) it->title = *title;
            copy = *it;
        } else {
            ViewMeta view;
            view.id = "v" + core::random_hex(4);
            view.name = name;
            std::string last = decode_utf8_lossy(canonical.filename().native());
            // Without a title a new view is called after its file, extension included.
            view.title = title ? *title : (!last.empty() ? last : std::string("View"));
            view.kind = std::string(kind);
            view.file = relative;
            view.agent_id = std::string(agent_id);
            view.created_at = view.updated_at = now;
            views.push_back(view);
            copy = std::move(view);
            created = true;
        }
        session.meta.last_active_at = now;
        save_session_meta(session, session.meta);
    }
    emit_panel_view(session, copy, created ? "created" : "updated");
    // Reading copy.file without a test is sound because both branches above set it.
    return tool_ok(json{
        {"view", {{"id", copy.id}, {"name", copy.name}, {"title", copy.title}, {"kind", copy.kind}, {"file", *copy.file}}},
        {"verb", created ? "shown" : "updated"},
        {"message", fmt::format("{} “{}” in the pellora panel (view {}).", created ? "Showing" : "Updated", copy.title,
                                copy.name)},
    });
}

}  // namespace pellora::sessions
