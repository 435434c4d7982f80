// Command lines as the built-in agent sends them: the shell-line reader, and
// the allowlist's verdict on each simple command, tainted or not.
#include <cstdint>
#include <string_view>

#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/shell_words.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view command(reinterpret_cast<const char*>(data), size);
    auto line = pellora::sessions::split_shell_segments(command);
    pellora::sessions::PolicyContext context;
    context.session_dir = "/nonexistent/pellora-fuzz/session";
    context.agent_id = "a000000";
    for (const auto& segment : line.segments) {
        // A segment's text is its words joined by single spaces, and an empty
        // segment is kept only when it writes a file.
        std::string joined;
        for (const auto& word : segment.words) joined += (joined.empty() ? "" : " ") + word;
        if (joined != segment.text) __builtin_trap();
        if (segment.words.empty() && !segment.writes_file) __builtin_trap();
        bool untainted = pellora::sessions::segment_needs_approval(context, line.nested, false, {}, segment);
        bool tainted = pellora::sessions::segment_needs_approval(context, line.nested, true, {}, segment);
        if (untainted && !tainted) __builtin_trap();  // reading the web never lets more through
        if (line.nested && !untainted) __builtin_trap();
        (void)pellora::sessions::suggest_shell_rule(segment.words);
    }
    return 0;
}
