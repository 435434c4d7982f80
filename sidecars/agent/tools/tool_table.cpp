/*
 * Holds the table of tools offered to the model, each with its JSON schema and the function that
 * runs it, and the small functions that build outcomes and shorten long text. The table is built
 * on first use and doesn't change afterwards, so find_tool can hand out pointers into it. Helper
 * profiles pick their tools by name, in lists of their own.
 */
#include "core/text.hpp"
#include "tools/tool.hpp"
#include "tools/tool_runs.hpp"

namespace pellora::agent {

using nlohmann::json;

ToolOutcome ToolOutcome::text(std::string text, bool is_error) {
    // The braces make an array with one object in it, a single text block; details stay null.
    return {json::array({{{"type", "text"}, {"text", std::move(text)}}}), is_error, nullptr};
}

ToolOutcome ToolOutcome::failed(std::string text, std::string_view code, json fields) {
    ToolOutcome outcome = ToolOutcome::text(std::move(text), true);
    // The fields must be an object or null, since a string key on any other JSON value throws. The
    // code is set last and so replaces a "code" among the fields.
    fields["code"] = std::string(code);
    outcome.details = {{"failure", std::move(fields)}};
    return outcome;
}

namespace {

// The typed vector keeps "required" a JSON array even when it is empty, as for wait; an empty
// brace passed as json would become null.
json object_schema(json properties, std::vector<std::string> required) {
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

json text_property(const char* description) { return {{"type", "string"}, {"description", description}}; }
json number_property(const char* description) { return {{"type", "integer"}, {"description", description}}; }

// The schemas only tell the model what to send. Nothing here enforces them, so a tool's function
// has to check its arguments itself, as run_task_tool does with the prompt.
std::vector<ToolSpec> make_tools() {
    return {
        {"bash",
         "Run a shell command in the session folder. Output is streamed and cut when long. A command still running "
         "after a while goes on in the background; you get a message when it ends, or use wait.",
         object_schema({{"command", text_property("The command line")}}, {"command"}), run_bash_tool},
        {"read", "Read a text file, optionally a range of lines (offset counts from 1).",
         object_schema({{"path", text_property("File path, relative to the session folder or absolute")},
                        {"offset", number_property("First line to read")},
                        {"limit", number_property("Number of lines to read")}},
                       {"path"}),
         run_read_tool},
        {"look", "Look at an image file (PNG, JPEG, GIF or WebP).",
         object_schema({{"path", text_property("Image path")}}, {"path"}), run_look_tool},
        {"write", "Write a whole file, making its folders when needed.",
         object_schema({{"path", text_property("File path")}, {"content", text_property("The file's new content")}},
                       {"path", "content"}),
         run_write_tool},
        {"edit", "Replace one exact piece of text in a file with another.",
         object_schema({{"path", text_property("File path")},
                        {"oldText", text_property("Text to replace; it must occur exactly once")},
                        {"newText", text_property("Replacement")}},
                       {"path", "oldText", "newText"}),
         run_edit_tool},
        {"pellora",
         "Use the pellora app: image_generate, image_status, view, ask, save, label, labels, content_list, "
         "publication_request, publish, skill_propose.",
         object_schema({{"action", text_property("The action")}, {"args", {{"type", "object"}, {"description", "The action's arguments"}}}},
                       {"action"}),
         run_pellora_tool},
        {"web_fetch", "Fetch a web page or file over http or https (its text, cut when long).",
         object_schema({{"url", text_property("The address")}}, {"url"}), run_web_fetch_tool},
        {"task",
         "Hand a piece of work to a helper that runs in the background with its own tools: profile research "
         "(read the web and files), reviewer (read files) or maker (files, commands, images). It reports when done.",
         object_schema({{"prompt", text_property("What the helper is to do and report")},
                        {"profile", text_property("research, reviewer or maker")}},
                       {"prompt"}),
         run_task_tool},
        {"wait", "Wait for background jobs (commands and helpers) to end and get their results.",
         object_schema({{"jobs", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Job ids; all when left out"}}},
                        {"timeoutMs", number_property("How long to wait at most")}},
                       {}),
         run_wait_tool},
    };
}

}  // namespace

const std::vector<ToolSpec>& all_tools() {
    // A local static is initialised once, even when several threads come here first.
    static const std::vector<ToolSpec> tools = make_tools();
    return tools;
}

// Matches the exact name and gives null for an unknown one. The pointer belongs to the table and
// must not be freed.
const ToolSpec* find_tool(std::string_view name) {
    for (const auto& tool : all_tools())
        if (tool.name == name) return &tool;
    return nullptr;
}

// An empty profile means research, and an unknown one gives an empty list. No list holds task, in
// line with run_task_tool, which turns helpers away.
std::vector<std::string> helper_tool_names(const std::string& profile) {
    if (profile == "maker") return {"bash", "read", "write", "edit", "look", "pellora"};
    if (profile == "research" || profile.empty()) return {"web_fetch", "web_search", "read", "look"};
    if (profile == "reviewer") return {"read", "look"};
    return {};
}

std::string cut_middle(const std::string& text, std::size_t limit) {
    // Past this line the text is longer than the limit, so taking the tail from its size can't
    // wrap below zero.
    if (text.size() <= limit) return text;
    // A third goes to the head and the rest to the tail. With 1000 bytes and a limit of 300, the
    // first 100 and the last 200 stay and the note says 700 bytes were left out.
    std::size_t head = limit / 3;
    std::size_t tail = limit - head;
    // Step back to whole characters so the cut never splits one.
    auto boundary = [&](std::size_t at) {
        while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        return at;
    };
    // UTF-8 continuation bytes have 10 as their top bits. A cut falling on the second byte of a
    // two-byte character moves to its first, so the head drops that character, while the tail
    // would take it whole.
    std::size_t head_end = boundary(head);
    std::size_t tail_start = boundary(text.size() - tail);
    return text.substr(0, head_end) + "\n[… " + std::to_string(tail_start - head_end) + " bytes left out …]\n" +
           text.substr(tail_start);
}

}  // namespace pellora::agent
