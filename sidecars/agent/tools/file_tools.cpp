// read, write and edit: files named by the agent, resolved against the
// session folder.
#include <sodium.h>

#include <algorithm>

#include "core/text.hpp"
#include "tools/session_paths.hpp"
#include "tools/tool_runs.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

constexpr std::uint64_t read_cap = 256 * 1024;
constexpr std::uint64_t write_read_cap = 16 * 1024 * 1024;
constexpr std::size_t default_line_limit = 2000;

// A missing argument and one of the wrong type both come back as an empty string, so callers that
// test for empty catch both.
std::string text_arg(const json& args, const char* name) {
    auto found = args.find(name);
    return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Zero, negative numbers, fractions and non-numbers all give the fallback, so the result is at
// least 1 as long as the fallback is.
std::size_t count_arg(const json& args, const char* name, std::size_t fallback) {
    auto found = args.find(name);
    if (found == args.end() || !found->is_number_integer() || found->get<long long>() < 1) return fallback;
    return static_cast<std::size_t>(found->get<long long>());
}

// The verb serves twice, in the sentence and in the error code: "read" gives "Couldn’t read …" and
// "read_failed".
ToolOutcome failure(const char* verb, const std::string& path, const core::IoError& error) {
    return ToolOutcome::failed(std::string("Couldn’t ") + verb + " " + path + ": " + error.message() + ".",
                               std::string(verb) + "_failed", {{"path", path}, {"reason", error.message()}});
}

}  // namespace

ToolOutcome run_read_tool(const json& args, ToolContext& context) {
    std::string given = text_arg(args, "path");
    if (given.empty()) return ToolOutcome::failed("Name a file.", "no_path");
    auto path = resolve_agent_path(context.init.session_dir, given);
    // One byte more than the cap is asked for, so that a file of exactly 256 KiB can be told from
    // a longer one.
    auto bytes = read_agent_file(context.init.session_dir, path, read_cap + 1);
    if (!bytes) return failure("read", given, bytes.error());
    bool cut = bytes->size() > read_cap;
    // The cut comes before the cleaning, so the cap counts bytes of the file and not of the
    // cleaned text. It can fall in the middle of a line or of a character.
    if (cut) bytes->resize(read_cap);
    std::string text = core::sanitize_text(*bytes, core::Newlines::Keep);

    std::size_t offset = count_arg(args, "offset", 1);
    std::size_t limit = count_arg(args, "limit", default_line_limit);
    std::string out;
    std::size_t line_number = 1, at = 0, shown = 0;
    // Lines before `offset` are counted but not copied. Because `at` may equal the size, a final
    // line feed leaves one more, empty line: "a\nb\n" is walked as "a", "b" and "", and an empty
    // file as one empty line.
    while (at <= text.size() && shown < limit) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (line_number >= offset) {
            out.append(text, at, end - at);
            out.push_back('\n');
            ++shown;
        }
        if (end == text.size()) break;
        at = end + 1;
        ++line_number;
    }
    if (shown == limit && at < text.size())
        out += "[… more lines follow; read on with offset " + std::to_string(line_number + 1) + "]\n";
    if (cut) out += "[… the file goes on past " + std::to_string(read_cap / 1024) + " KiB]\n";
    if (shown == 0 && offset > 1) out = "[the file has fewer than " + std::to_string(offset) + " lines]\n";
    return ToolOutcome::text(out);
}

ToolOutcome run_write_tool(const json& args, ToolContext& context) {
    std::string given = text_arg(args, "path");
    if (given.empty()) return ToolOutcome::failed("Name a file.", "no_path");
    // The content is checked here and not through text_arg, which couldn't tell a missing content
    // from an empty one; an empty string is valid and writes an empty file.
    if (!args.contains("content") || !args["content"].is_string()) return ToolOutcome::failed("Give the file’s content.", "no_content");
    std::string content = args["content"];
    auto path = resolve_agent_path(context.init.session_dir, given);
    if (auto written = write_agent_file(context.init.session_dir, path, content); !written)
        return failure("write", given, written.error());
    // The count is of bytes, so text with characters outside ASCII reports more than its number of
    // characters.
    return ToolOutcome::text("Wrote " + std::to_string(content.size()) + " bytes to " + given + ".");
}

ToolOutcome run_edit_tool(const json& args, ToolContext& context) {
    std::string given = text_arg(args, "path");
    if (given.empty()) return ToolOutcome::failed("Name a file.", "no_path");
    std::string old_text = text_arg(args, "oldText");
    if (old_text.empty()) return ToolOutcome::failed("Give the exact text to replace.", "no_old_text");
    // A missing or non-string newText counts as empty, which deletes the matched text.
    std::string new_text = text_arg(args, "newText");
    auto path = resolve_agent_path(context.init.session_dir, given);
    auto bytes = read_agent_file(context.init.session_dir, path, write_read_cap);
    if (!bytes) return failure("read", given, bytes.error());
    // The search runs over the file's raw bytes, not over the cleaned text the read tool shows,
    // and must match exactly, line ends included.
    auto first = bytes->find(old_text);
    if (first == std::string::npos) return ToolOutcome::failed("The text to replace isn’t in " + given + ".", "text_not_found", {{"path", given}});
    // Searching on from first + 1, not from the end of the match, catches overlapping matches too:
    // "aa" in "aaa" is found at 0 and at 1, so the edit is refused and the file stays as it was.
    if (bytes->find(old_text, first + 1) != std::string::npos)
        return ToolOutcome::failed("The text to replace occurs more than once in " + given + "; give more of it.", "text_repeated",
                                      {{"path", given}});
    bytes->replace(first, old_text.size(), new_text);
    if (auto written = write_agent_file(context.init.session_dir, path, *bytes); !written)
        return failure("write", given, written.error());
    return ToolOutcome::text("Edited " + given + ".");
}

ToolOutcome run_look_tool(const json& args, ToolContext& context) {
    std::string given = text_arg(args, "path");
    if (given.empty()) return ToolOutcome::failed("Name an image file.", "no_path");
    const auto& input = context.model.model.input;
    // The model's inputs are checked before the file is touched, so no image is read and encoded
    // for a model that can't take it.
    if (std::find(input.begin(), input.end(), "image") == input.end())
        return ToolOutcome::failed("The model in use can’t take images, so look can’t show this one.", "no_image_input");
    auto path = resolve_agent_path(context.init.session_dir, given);
    // As in the read tool, the extra byte shows that a file is over the limit; here such a file is
    // refused, since part of an image would be of no use.
    auto bytes = read_agent_file(context.init.session_dir, path, 20 * 1024 * 1024 + 1);
    if (!bytes) return failure("read", given, bytes.error());
    if (bytes->size() > 20 * 1024 * 1024) return ToolOutcome::failed(given + " is larger than 20 MiB.", "too_large", {{"path", given}});
    std::string mime;
    const std::string& b = *bytes;
    // The type comes from the file's first bytes, whatever its name says. "GIF8" covers both
    // GIF87a and GIF89a; a WebP file has "RIFF", a four-byte size and then "WEBP" at offset 8.
    if (b.starts_with("\x89PNG")) mime = "image/png";
    else if (b.starts_with("\xFF\xD8\xFF")) mime = "image/jpeg";
    else if (b.starts_with("GIF8")) mime = "image/gif";
    else if (b.size() > 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) mime = "image/webp";
    else return ToolOutcome::failed(given + " isn’t a PNG, JPEG, GIF or WebP image.", "not_image", {{"path", given}});
    // The encoded length includes a terminating zero, which sodium writes inside the string: three
    // bytes of image need 5, of which 4 are kept.
    std::string encoded(sodium_base64_ENCODED_LEN(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the terminating zero
    ToolOutcome outcome;
    outcome.content = json::array({{{"type", "text"}, {"text", "The image " + given + ":"}},
                                   {{"type", "image"}, {"mimeType", mime}, {"data", std::move(encoded)}}});
    return outcome;
}

}  // namespace pellora::agent
