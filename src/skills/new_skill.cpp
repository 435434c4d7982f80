/*
 * Turns what a person typed about a new skill into a one-file skill that has passed the ordinary
 * folder check. The typed text is first made valid UTF-8, then trimmed and measured; the template
 * step folds it onto one front-matter line, quotes it if needed and puts it into SKILL.md.
 * Trimming and folding share one word splitter, so both agree on what counts as white space.
 */
#include "skills/new_skill.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace pellora::skills {
namespace {

// The refusal below spells this number out in words, so the two change together.
constexpr std::size_t description_cap = 1000;

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one code point of valid UTF-8 at `pos`; answers it and its length.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t pos) {
    auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) return {b, 1};
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    // The shift leaves only the lead byte's payload bits: for E2 80 83, len is 3, the mask is 0x0F
    // and c starts at 2, then grows to 0x2003, a space.
    char32_t c = b & (0x7F >> len);
    for (std::size_t i = 1; i < len && pos + i < s.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    return {c, len};
}

// The text cut at every run of white space, empty pieces left out.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < s.size();) {
        auto [c, len] = decode(s, pos);
        if (is_unicode_space(c)) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += len;
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

// The pieces are views into s, so spanning from the first to the last keeps the inner white space
// untouched.
std::string_view trim_unicode(std::string_view s) {
    auto pieces = words(s);
    if (pieces.empty()) return {};
    const char* first = pieces.front().data();
    const char* last = pieces.back().data() + pieces.back().size();
    return {first, static_cast<std::size_t>(last - first)};
}

}  // namespace

std::expected<std::string, std::string> new_skill_description(std::string_view typed) {
    // The decoder behind the trimming expects valid UTF-8, so bad bytes are dealt with before it
    // runs.
    std::string text = core::is_valid_utf8(typed) ? std::string(typed) : lossy_utf8(typed);
    std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) return std::unexpected(std::string("Give it a description: agents choose a skill by it."));
    if (core::char_count(trimmed) > description_cap)
        return std::unexpected(std::string("Keep the description to 1,000 characters."));
    return std::string(trimmed);
}

std::string front_matter_description(std::string_view description) {
    std::string line = fmt::format("{}", fmt::join(words(description), " "));
    static constexpr std::string_view risky_first = "\"'>|-[{!&*%`?@";
    bool quote = line.find(": ") != std::string::npos || line.find(" #") != std::string::npos ||
                 (!line.empty() && risky_first.find(line.front()) != std::string_view::npos);
    if (!quote) return line;
    std::string quoted = "\"";
    for (char ch : line) {
        // Dropping backslashes and turning double quotes into single ones leaves nothing to
        // escape: say "hi": now becomes "say 'hi': now".
        if (ch == '\\') continue;
        quoted.push_back(ch == '"' ? '\'' : ch);
    }
    quoted.push_back('"');
    return quoted;
}

std::expected<ReadySkill, std::string> new_skill_from_template(std::string_view name, std::string_view description) {
    std::string md = fmt::format("---\nname: {}\ndescription: {}\n---\n\n# {}\n\nWrite the steps here.\n", name,
                                 front_matter_description(description), name);
    auto checked = check_skill_folder(name, SkillFiles{{"SKILL.md", std::move(md)}});
    if (!checked) return std::unexpected(checked.error().why);
    return std::move(*checked);
}

}  // namespace pellora::skills
